#pragma once

#include "LifetimeGuard.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>

// Message-thread work that an object asks for from any thread, merged by kind.
//
// A kind that is asked for again before it has run runs once, and it reads the values current when
// it runs, so a burst of changes of any length leaves at most one pending call per kind and object.
// Parameter changes arrive on the host's audio thread (automation, and JUCE's LV2 wrapper applies
// every host message inside run()), where a posted message would allocate and make a system call:
// there, asking only sets a bit, and the message thread picks the bits up at its next tick. On the
// message thread, asking posts one call at once through the owner's LifetimeGuard, so nothing runs
// after the owner has started to go.
//
// Kind is an enumeration whose values are below 32; pending kinds run in the order of their values.
class CoalescedCallsBase
{
public:
    // Whether some object still has work that its message thread has not picked up.
    static bool anyPending() noexcept { return objectsWithPendingWork.load() > 0; }

protected:
    inline static std::atomic<int> objectsWithPendingWork { 0 };
};

template <typename Kind>
class CoalescedCalls : public CoalescedCallsBase,
                       private juce::Timer
{
public:
    // How often the message thread looks for work asked for on other threads.
    static constexpr int tickMilliseconds = 10;

    CoalescedCalls (const LifetimeGuard& ownerLifetime, std::function<void (Kind)> runKind)
        : token (ownerLifetime.token()), lifetime (ownerLifetime), run (std::move (runKind))
    {
        startTimer (tickMilliseconds);
    }

    ~CoalescedCalls() override
    {
        stopTimer();

        if (pending.exchange (0) != 0)
            objectsWithPendingWork.fetch_sub (1);
    }

    // Asks for kind to run later on the message thread.
    void post (Kind kind) noexcept
    {
        markPending (kind);

        if (isMessageThread() && ! callPosted.exchange (true))
            lifetime.post ([this]
                           {
                               callPosted.store (false);
                               runPending();
                           });
    }

    // Runs kind at once on the message thread; from any other thread, asks for it as post() does.
    // The caller is a member function of the owner, which is therefore alive.
    void runOnMessageThread (Kind kind)
    {
        if (isMessageThread())
            run (kind);
        else
            markPending (kind);
    }

private:
    static constexpr std::uint32_t bitOf (Kind kind) noexcept { return std::uint32_t { 1 } << (unsigned) kind; }

    void markPending (Kind kind) noexcept
    {
        if (pending.fetch_or (bitOf (kind)) == 0)
            objectsWithPendingWork.fetch_add (1);
    }

    void runPending()
    {
        const auto kinds = pending.exchange (0);

        if (kinds == 0)
            return;

        objectsWithPendingWork.fetch_sub (1);

        token.runIfAlive ([this, kinds]
                          {
                              for (unsigned k = 0; k < 32; ++k)
                                  if ((kinds & (std::uint32_t { 1 } << k)) != 0)
                                      run ((Kind) k);
                          });
    }

    void timerCallback() override
    {
        if (pending.load() != 0)
            runPending();
    }

    LifetimeGuard::Token token;
    const LifetimeGuard& lifetime;
    std::function<void (Kind)> run;
    std::atomic<std::uint32_t> pending { 0 };
    std::atomic<bool> callPosted { false };

    JUCE_DECLARE_NON_COPYABLE (CoalescedCalls)
};
