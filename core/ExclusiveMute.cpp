#include "ExclusiveMute.h"

#include <juce_events/juce_events.h>

ExclusiveMute::ExclusiveMute (Owner& ownerToUse, FiniteBoolParameter& left, FiniteBoolParameter& right)
    : owner (ownerToUse),
      mutes { { left }, { right } },
      settled ((left.isOn() ? bitOf (0) : 0u) | (right.isOn() ? bitOf (1) : 0u))
{
}

void ExclusiveMute::muteSet (FiniteBoolParameter& parameter) noexcept
{
    const size_t side = &parameter == &mutes[0].parameter ? 0 : 1;
    const size_t otherSide = 1 - side;
    const auto on = parameter.isOn();

    if (side == 0)
        owner.leftMuteSet();

    auto before = settled.load();
    unsigned after;
    bool exchanges;

    do
    {
        // The framework sets a parameter again to the value it has as well, and the exchange's own
        // setting of the other mute comes back here: neither changes anything.
        if (((before & bitOf (side)) != 0) == on)
            return;

        exchanges = owner.exchangesMutes();
        after = on ? (before | bitOf (side)) : (before & ~bitOf (side));

        if (exchanges)
            after = on ? (after & ~bitOf (otherSide)) : (after | bitOf (otherSide));
    }
    while (! settled.compare_exchange_weak (before, after));

    if (! exchanges)
        return;

    // Setting the other mute brings its own call here, which finds the word as it wants it.
    auto& other = mutes[otherSide].parameter;
    const auto otherOn = (after & bitOf (otherSide)) != 0;

    if (other.isOn() != otherOn)
    {
        static_cast<juce::AudioProcessorParameter&> (other).setValue (otherOn ? 1.0f : 0.0f);
        setAhead.fetch_or (bitOf (otherSide));
        owner.muteSetAhead (other);
    }
}

bool ExclusiveMute::notifyListeners()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto toTell = setAhead.exchange (0);

    for (size_t side = 0; side < 2; ++side)
        if ((toTell & bitOf (side)) != 0)
            mutes[side].parameter.sendValueChangedMessageToListeners (mutes[side].parameter.isOn() ? 1.0f : 0.0f);

    return toTell != 0;
}
