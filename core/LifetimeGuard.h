#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

// Whether the calling thread is the message thread. Parameter listeners ask on the host's audio thread
// too, and JUCE answers under a mutex that the message thread takes all the time: an audio thread that
// met it taken would wait, with a system call. So each thread asks JUCE once for each message manager
// and keeps the answer; the message thread of a message manager does not change while plug-ins run.
inline bool isMessageThread() noexcept
{
    struct Answer
    {
        const juce::MessageManager* manager = nullptr;
        bool isMessageThread = false;
    };

    thread_local Answer answer;
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();

    if (manager != answer.manager)
        answer = { manager, manager != nullptr && manager->isThisTheMessageThread() };

    return answer.isMessageThread;
}

// Lets work that is handed to another thread reach its object only while that object lives.
//
// Calls posted to the message thread, and notifications that arrive there from the registry,
// run through a Token. The owner revokes the guard first thing in its destructor: revoke() waits
// for a call that is running at that moment, and every later call is dropped.
class LifetimeGuard
{
    struct State
    {
        std::recursive_mutex mutex;
        bool alive = true;
    };

public:
    class Token
    {
    public:
        Token() = default;

        // Runs fn while the guarded object is alive, and answers whether it ran.
        template <typename Fn>
        bool runIfAlive (Fn&& fn) const
        {
            if (state == nullptr)
                return false;

            const std::lock_guard<std::recursive_mutex> lock (state->mutex);

            if (! state->alive)
                return false;

            std::forward<Fn> (fn)();
            return true;
        }

    private:
        friend class LifetimeGuard;
        explicit Token (std::shared_ptr<State> s) : state (std::move (s)) {}

        std::shared_ptr<State> state;
    };

    LifetimeGuard() = default;
    ~LifetimeGuard() { revoke(); }

    LifetimeGuard (const LifetimeGuard&) = delete;
    LifetimeGuard& operator= (const LifetimeGuard&) = delete;

    Token token() const { return Token { state }; }

    void revoke()
    {
        const std::lock_guard<std::recursive_mutex> lock (state->mutex);
        state->alive = false;
    }

    // Posts fn to the message thread; it runs there only if the guarded object still lives.
    // JUCE drops the call when there is no message manager or it is quitting.
    template <typename Fn>
    void post (Fn&& fn) const
    {
        juce::MessageManager::callAsync ([t = token(), f = std::forward<Fn> (fn), inFlight = InFlight {}]() mutable
                                         {
                                             t.runIfAlive (f);
                                         });
    }

    // How many calls posted through any guard are still waiting for the message thread: the size of
    // the plug-in's share of the message queue.
    static int postsInFlight() noexcept { return InFlight::count.load(); }

    // Runs fn at once on the message thread; from any other thread, posts it there.
    template <typename Fn>
    void runOnMessageThread (Fn&& fn) const
    {
        if (isMessageThread())
            std::forward<Fn> (fn)();
        else
            post (std::forward<Fn> (fn));
    }

private:
    // Counts itself while a posted call holds it.
    struct InFlight
    {
        InFlight() noexcept { count.fetch_add (1); }
        InFlight (const InFlight&) noexcept { count.fetch_add (1); }
        InFlight& operator= (const InFlight&) = default;
        ~InFlight() { count.fetch_sub (1); }

        inline static std::atomic<int> count { 0 };
    };

    std::shared_ptr<State> state = std::make_shared<State>();
};
