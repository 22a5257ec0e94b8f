#pragma once

#include <memory>
#include <mutex>
#include <utility>

// Lets work that is handed to the message thread reach its object only while that object lives.
//
// Calls handed over (see HandOff.h), and notifications that arrive from the registry, run through a
// Token. The owner revokes the guard first thing in its destructor: revoke() waits for a call that is
// running at that moment, and every later call is dropped.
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

private:
    std::shared_ptr<State> state = std::make_shared<State>();
};
