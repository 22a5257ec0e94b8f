#pragma once

#include "LifetimeGuard.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// How work crosses threads in this plug-in. One rule:
//
//     Off the message thread, the plug-in stores atomics and asks the message thread for work.
//
// The host calls an instance on threads of its choosing: its audio thread renders and, in LV2 hosts
// and for automation in Audio Unit hosts, changes parameters; other threads open, save, restore and
// close instances. Whatever such a call must do beyond storing an atomic (a parameter's value, a gain,
// a bit that asks for work) is asked for here and runs on the message thread: every change of the
// registry and of the roles, the link between the partners, the other instances, and the editor.
// So a parameter's listeners only store and ask, and a block never allocates, locks or calls the
// kernel on the plug-in's behalf.
//
// Three calls happen off the message thread by the host's choice and hand nothing over: opening an
// instance (which subscribes it to the registry), the host's save and restore of an instance's state
// (which read and write that instance's own trees under their own locks), and closing an instance,
// during which the message thread is held still so that the closing thread stands in for it.
//
// Asking is merged by kind: a kind asked for again before it has run runs once, with the values
// current when it runs, so a burst of any length leaves at most one pending call per object and kind.
// Off the message thread asking sets a bit, which one tick per process picks up on the message thread;
// on the message thread work runs at once (runHereOrAsk) or in one posted call (ask). Work runs only
// while its owner's LifetimeGuard has not been revoked.

// Whether the calling thread is the message thread, or holds the message manager's lock and so stands
// in for it. Asked on the audio thread too: JUCE answers this without a lock, unlike
// isThisTheMessageThread(), whose mutex the message thread holds often; and nothing is kept per thread,
// as a thread's first use of thread-local storage in a plug-in loaded with dlopen allocates.
inline bool isMessageThread() noexcept
{
    return juce::MessageManager::existsAndIsLockedByCurrentThread();
}

namespace handoff
{
    // The part of an object's hand-off that the process's tick and the posted calls reach; shared, so
    // that it outlives the object while a tick or a posted call still holds it.
    struct Slot
    {
        Slot (LifetimeGuard::Token t, std::function<void (std::uint32_t)> run)
            : token (std::move (t)), runKinds (std::move (run))
        {
        }

        std::atomic<std::uint32_t> pending { 0 };
        std::atomic<bool> callPosted { false };
        const LifetimeGuard::Token token;
        const std::function<void (std::uint32_t kinds)> runKinds;
    };

    // Objects with work that the message thread has not picked up yet, and calls posted and not yet
    // delivered: what a test waits for, and the plug-in's share of the message queue.
    inline std::atomic<int> objectsWithPendingWork { 0 };
    inline std::atomic<int> postedCalls { 0 };

    inline bool anyPending() noexcept { return objectsWithPendingWork.load() > 0; }
    inline int callsInFlight() noexcept { return postedCalls.load(); }

    inline void runPending (Slot& slot)
    {
        const auto kinds = slot.pending.exchange (0);

        if (kinds == 0)
            return;

        objectsWithPendingWork.fetch_sub (1);
        slot.token.runIfAlive ([&] { slot.runKinds (kinds); });
    }

    // The one tick per process: a timer on the message thread that runs what other threads asked for.
    class Tick : private juce::Timer
    {
    public:
        static constexpr int milliseconds = 10;

        Tick() { startTimer (milliseconds); }
        ~Tick() override { stopTimer(); }

        void watch (const std::shared_ptr<Slot>& slot)
        {
            const std::lock_guard<std::mutex> l (lock);
            slots.push_back (slot);
        }

        void forget (const std::shared_ptr<Slot>& slot)
        {
            const std::lock_guard<std::mutex> l (lock);
            std::erase (slots, slot);
        }

    private:
        void timerCallback() override
        {
            if (objectsWithPendingWork.load() == 0)
                return;

            // A copy, so that the walk holds no lock while work runs; the slots outlive their objects.
            std::vector<std::shared_ptr<Slot>> walking;

            {
                const std::lock_guard<std::mutex> l (lock);
                walking = slots;
            }

            for (auto& slot : walking)
                if (slot->pending.load() != 0)
                    runPending (*slot);
        }

        std::mutex lock;
        std::vector<std::shared_ptr<Slot>> slots;
    };

    // Counts itself while a posted call holds it.
    struct InFlight
    {
        InFlight() noexcept { postedCalls.fetch_add (1); }
        InFlight (const InFlight&) noexcept { postedCalls.fetch_add (1); }
        InFlight& operator= (const InFlight&) = default;
        ~InFlight() { postedCalls.fetch_sub (1); }
    };
}

// Message-thread work that one object asks for, by kind. Kind is an enumeration whose values are below
// 32; pending kinds run in the order of their values.
template <typename Kind>
class HandOff
{
public:
    HandOff (const LifetimeGuard& ownerLifetime, std::function<void (Kind)> runKind)
        : slot (std::make_shared<handoff::Slot> (ownerLifetime.token(),
                                                [run = std::move (runKind)] (std::uint32_t kinds)
                                                {
                                                    for (unsigned k = 0; k < 32; ++k)
                                                        if ((kinds & (std::uint32_t { 1 } << k)) != 0)
                                                            run ((Kind) k);
                                                }))
    {
        tick->watch (slot);
    }

    ~HandOff()
    {
        tick->forget (slot);

        if (slot->pending.exchange (0) != 0)
            handoff::objectsWithPendingWork.fetch_sub (1);
    }

    // Asks for kind to run on the message thread: from there in one posted call, from any other thread
    // at the process's next tick.
    void ask (Kind kind) noexcept
    {
        askFrom (isMessageThread(), kind);
    }

    // Runs kind now, on the message thread, if it has been asked for and has not run yet. The caller
    // is the owner, which is therefore alive.
    void runIfAsked (Kind kind)
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        const auto bit = bitOf (kind);
        const auto before = slot->pending.fetch_and (~bit);

        if ((before & bit) == 0)
            return;

        if (before == bit)
            handoff::objectsWithPendingWork.fetch_sub (1);

        slot->runKinds (bit);
    }

    // Runs kind at once on the message thread; from any other thread, asks for it. The caller is the
    // owner, which is therefore alive.
    void runHereOrAsk (Kind kind)
    {
        if (isMessageThread())
            slot->runKinds (bitOf (kind));
        else
            askFrom (false, kind);
    }

private:
    static constexpr std::uint32_t bitOf (Kind kind) noexcept { return std::uint32_t { 1 } << (unsigned) kind; }

    void askFrom (bool messageThread, Kind kind) noexcept
    {
        const auto bit = bitOf (kind);

        // A kind that waits already runs with the values current then: a burst of changes (a host
        // automating every block) asks once per tick, not once per change.
        if (! messageThread && (slot->pending.load() & bit) != 0)
            return;

        if (slot->pending.fetch_or (bit) == 0)
            handoff::objectsWithPendingWork.fetch_add (1);

        if (messageThread && ! slot->callPosted.exchange (true))
            juce::MessageManager::callAsync ([s = slot, inFlight = handoff::InFlight {}]
                                             {
                                                 s->callPosted.store (false);
                                                 handoff::runPending (*s);
                                             });
    }

    const std::shared_ptr<handoff::Slot> slot;
    juce::SharedResourcePointer<handoff::Tick> tick;

    JUCE_DECLARE_NON_COPYABLE (HandOff)
};
