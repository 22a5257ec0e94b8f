#pragma once

#include "FiniteBoolParameter.h"

#include <atomic>

// The exclusive-mute rule of a primary: a change of one side's mute sets the other side's to the
// opposite, so that exactly one of the pair's tracks is heard.
//
// The rule is decided at the change, in its order, on the thread that made it: the other mute takes
// its new value at once, ahead of its listeners, so that the next write (a host's in the same block,
// say) meets the value the exchange left, as it would one write at a time. Two writes that reach the
// primary together therefore end as the last one says, and a write that puts a mute back to what its
// listeners last heard still counts. The listeners of the other mute (the partner proxy, the window,
// the host) hear its new value after the change, never inside it: writing the other mute with its
// listeners from within the first one's change would take the two mutes' listener locks in both
// orders, on threads that write them at once.
//
// What the rule last made of the two mutes is kept as one word, changed only as a whole. A change on
// one thread and a change on another at the same moment each meet the other's result there, and a
// value that one thread sets after the other has moved on counts as a change of its own: once the
// writes stop, the two mutes stand as the word says, opposite while the rule applies.
//
// A change made while the rule does not apply (the mode off, another role, a restore replacing the
// parameters) never sets the other mute, then or later: switching the mode on leaves two equal mutes
// alone.
class ExclusiveMute
{
public:
    class Owner
    {
    public:
        virtual ~Owner() = default;

        // Whether a change of one mute now sets the other: the instance is the primary, the mode is on
        // and no restore is replacing the parameters. Any thread.
        virtual bool exchangesMutes() const noexcept = 0;

        // The left mute took a value: the audio follows. Any thread.
        virtual void leftMuteSet() noexcept = 0;

        // A mute took its value ahead of its listeners, who are to hear it (see notifyListeners). Any thread.
        virtual void muteSetAhead (FiniteBoolParameter& mute) noexcept = 0;
    };

    ExclusiveMute (Owner& owner, FiniteBoolParameter& left, FiniteBoolParameter& right);

    // Every value a mute takes, on the thread that sets it (see ParameterObserver).
    void muteSet (FiniteBoolParameter& mute) noexcept;

    // Any thread.
    bool isLeftMuted() const noexcept { return mutes[0].parameter.isOn(); }

    // The listeners of each mute set ahead of them hear the value it has. Answers whether any did.
    bool notifyListeners();

private:
    struct Mute
    {
        FiniteBoolParameter& parameter;
    };

    // One bit per side: the left mute's, the right mute's.
    static unsigned bitOf (size_t side) noexcept { return 1u << side; }

    Owner& owner;
    Mute mutes[2];
    std::atomic<unsigned> settled;

    // The mutes set ahead of their listeners, which have yet to hear them. Only these are told: a
    // mute that a host is writing at the moment tells its listeners itself.
    std::atomic<unsigned> setAhead { 0 };
};
