#include "Pair.h"

#include "Decibels.h"

#include <utility>

namespace
{
    // How long a restored or newly saved instance keeps its own values.
    enum Hold : int
    {
        none = 0,           // its role has taken effect
        untilFirstBlock = 1,
        untilNextTurn = 2   // of the message thread, where its role takes effect
    };
}

Pair::Pair (Instance& instanceToUse) : instance (instanceToUse)
{
}

Pair::~Pair()
{
    lifetime.revoke();
}

void Pair::open (const juce::String& uuid, long long timeStamp, MapSubscriber& subscriber)
{
    registry->identities.add (this, uuid, timeStamp);
    registry->instanceMap.subscribe (&subscriber);
}

void Pair::close (MapSubscriber& subscriber)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    lifetime.revoke();
    registry->instanceMap.unsubscribe (&subscriber);

    // An identity restored while the message thread had not yet moved the entry leaves the old one too.
    if (hasTimeStampToLeave.exchange (false))
        leaveMap (timeStampToLeave.load());

    const auto timeStamp = instance.getCreationTimeStamp();

    if (placeInMap.has_value() && *placeInMap != timeStamp)
        leaveMap (*placeInMap);

    registry->instanceMap.erase (timeStamp);

    followSecondaryValues (false);
    registry->secondaryName.removeListener (this);

    // The primary's proxy must never reach these smoothers once they are gone.
    const auto meters = instance.meters();
    registry->withdrawSecondaryMeters (*meters[0], *meters[1]);

    registry->identities.remove (this);
}

//==============================================================================
// The map's two passes

InstanceRole Pair::roleInMap() const
{
    if (instance.isBypassed())
        return InstanceRole::inactive;

    const auto position = registry->instanceMap.positionOf (instance.getUuid());

    if (! position.has_value() || *position >= 2)
        return InstanceRole::inactive;

    return *position == 0 ? InstanceRole::primary : InstanceRole::secondary;
}

bool Pair::secondaryIsRegistered() const
{
    return registry->instanceMap.size() >= 2;
}

void Pair::instanceMapUpdated()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    setInstanceRole (roleInMap());

    if (role() != InstanceRole::primary)
        return;

    registry->primaryUuid.set (instance.getUuid());

    // Before the second pass, in which a secondary that this change makes takes it.
    if (secondaryIsRegistered())
        publishPairMute();
}

void Pair::instanceMapSettled()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    decideLink();

    // The secondary has published its gain in the first pass and the primary its mute; the gain the
    // secondary takes is its own.
    if (std::exchange (becameSecondary, false) && role() == InstanceRole::secondary && ! holdsItsValues())
        takePairValues();
}

void Pair::setInstanceRole (InstanceRole newRole)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (role() == newRole)
        return;

    followingThePair.store (false);
    currentRole.store ((int) newRole);
    becameSecondary = false;

    switch (newRole)
    {
        case InstanceRole::primary:   becomePrimary(); break;
        case InstanceRole::secondary: becomeSecondary(); break;
        case InstanceRole::inactive:  followSecondaryValues (false); break;
    }

    instance.roleChanged();
}

void Pair::becomePrimary()
{
    followSecondaryValues (false);
    publishTrackName();

    // Before the link hands "mutedR" to the secondary: the mute this instance took as a secondary, or
    // had before its bypass, is what its track plays now.
    if (! holdsItsValues())
        pairTheMutes();
}

void Pair::becomeSecondary()
{
    // Listening before publishing: the echo of our own writes changes nothing when it arrives.
    followSecondaryValues (true);
    publishChannel();
    becameSecondary = true;
}

void Pair::followSecondaryValues (bool follow)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    for (auto* value : { &registry->secondaryMuted, &registry->secondaryGain, &registry->secondaryNotes })
    {
        if (follow)
            value->addListener (this, lifetime.token());
        else
            value->removeListener (this);
    }
}

// A primary with exclusive mute on keeps what its own track plays and gives the partner's side the
// opposite, so that exactly one of the pair's tracks is heard whichever way the pair formed.
void Pair::pairTheMutes()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (instance.isXORMuteOn())
        instance.writeParameter (Parameter::mutedR, instance.parameterValue (Parameter::mutedL) > 0.5f ? 0.0 : 1.0, true);
}

//==============================================================================
// Publishing

void Pair::publishChannel()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto meters = instance.meters();
    registry->publishSecondaryMeters (*meters[0], *meters[1]);
    publishTrackName();
    registry->secondaryNotes.set (instance.getTrackNotes());
    registry->secondaryGain.set ((double) instance.parameterValue (Parameter::gainL));
}

// The primary's and the secondary's names are the registry's, for the other windows to show.
void Pair::publishTrackName()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto name = instance.trackName();

    if (name.isEmpty())
        return;

    if (role() == InstanceRole::primary)
        registry->primaryName.set (name);
    else if (role() == InstanceRole::secondary)
        registry->secondaryName.set (name);
}

void Pair::publishTrackNotes()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (role() != InstanceRole::secondary)
        return;

    const auto notes = instance.getTrackNotes();

    if (registry->secondaryNotes.get().toString() != notes)
        registry->secondaryNotes.set (notes);
}

void Pair::publishPairMute()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    registry->secondaryMuted.set (instance.parameterValue (Parameter::mutedR) > 0.5f ? 1.0 : 0.0);
}

void Pair::publishPairGain()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    registry->secondaryGain.set ((double) gainToPublish.load());
}

void Pair::trackNameChanged()
{
    work.runHereOrAsk (Work::trackName);
}

void Pair::trackNotesChanged()
{
    work.runHereOrAsk (Work::trackNotes);
}

//==============================================================================
// The link

// Once per change of the map: linked while the instance is the primary of a registered secondary.
void Pair::decideLink()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto link = role() == InstanceRole::primary && secondaryIsRegistered();
    linked.store (link);

    // The partner is the second entry, whichever instance that is now.
    const auto partner = link ? registry->instanceMap.keyAt (1) : std::nullopt;

    if (std::exchange (shownPartner, partner) != partner)
        instance.partnerChanged();

    if (! link)
    {
        registry->secondaryName.removeListener (this);
        return;
    }

    registry->secondaryName.addListener (this, lifetime.token());

    // The name as it is now: it may not change again for a long time, and a host that names no
    // tracks (LV2) leaves it empty.
    showPartnerName (registry->secondaryName.get().toString());

    // The secondary has published its gain in the first pass; the right strip takes it.
    if (! holdsItsValues())
        instance.writeParameter (Parameter::gainR, (double) registry->secondaryGain.get(), true);
}

void Pair::showPartnerName (const juce::String& name)
{
    {
        const juce::ScopedLock sl (partnerNameLock);

        if (shownPartnerName == name)
            return;

        shownPartnerName = name;
    }

    instance.partnerChanged();
}

//==============================================================================
// The secondary follows

void Pair::valueChanged (juce::Value& value)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (registry->secondaryName.refersTo (value))
    {
        if (isLinked())
            showPartnerName (registry->secondaryName.get().toString());

        return;
    }

    // Only the secondary follows; a notification already on its way when the role changed is dropped,
    // and a restored instance takes the pair's values when its role takes effect.
    if (role() != InstanceRole::secondary || holdsItsValues())
        return;

    if (registry->secondaryMuted.refersTo (value))
        takePairMute (false);
    else if (registry->secondaryGain.refersTo (value))
        takePairGain (false);
    else if (registry->secondaryNotes.refersTo (value))
        instance.updateTrackNotes (registry->secondaryNotes.get().toString());
}

std::optional<float> Pair::pairsValueOf (Parameter ownControl) const noexcept
{
    if (! followingThePair.load() || role() != InstanceRole::secondary)
        return std::nullopt;

    if (ownControl == Parameter::gainL)
        return pairsGainDb.load();

    if (ownControl == Parameter::mutedL)
        return pairsMute.load() ? 1.0f : 0.0f;

    return std::nullopt;
}

// The pair's value is in place before the write, so that a host's write that lands meanwhile goes
// back to it rather than to the one before.
void Pair::takePairMute (bool forARole)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto muted = (bool) registry->secondaryMuted.get();
    pairsMute.store (muted);
    instance.writeParameter (Parameter::mutedL, muted ? 1.0 : 0.0, forARole);
}

void Pair::takePairGain (bool forARole)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto gainDb = (double) registry->secondaryGain.get();
    pairsGainDb.store ((float) gainDb);
    instance.writeParameter (Parameter::gainL, gainDb, forARole);
}

// The role of secondary takes effect: from here on the instance's own trim and mute are the pair's.
void Pair::takePairValues()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    followingThePair.store (true);
    takePairMute (true);
    takePairGain (true);
}

//==============================================================================
// Restores and the first block

void Pair::restoreBegins()
{
    holdUntilFirstBlock();
}

void Pair::holdUntilFirstBlock() noexcept
{
    hold.store (Hold::untilFirstBlock);
    followingThePair.store (false);
}

bool Pair::mayTakeIdentity (const juce::String& savedUuid, long long savedTimeStamp)
{
    return registry->identities.claim (this, savedUuid, savedTimeStamp);
}

void Pair::identityRestored (long long replaced)
{
    if (! hasTimeStampToLeave.load())
    {
        timeStampToLeave.store (replaced);
        hasTimeStampToLeave.store (true);
    }

    work.runHereOrAsk (Work::moveRestored);
}

void Pair::blockStarts() noexcept
{
    if (hold.load (std::memory_order_relaxed) != Hold::untilFirstBlock)
        return;

    auto expected = (int) Hold::untilFirstBlock;

    if (hold.compare_exchange_strong (expected, Hold::untilNextTurn))
        work.ask (Work::firstBlock);
}

// The restored instance's role, whatever the restores made of it meanwhile, takes effect as any role
// does when it begins. A restore since the block started holds its values for the next block.
void Pair::takeEffect()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    auto expected = (int) Hold::untilNextTurn;

    if (! hold.compare_exchange_strong (expected, Hold::none))
        return;

    switch (role())
    {
        case InstanceRole::primary:
            pairTheMutes();

            if (isLinked())
                instance.writeParameter (Parameter::gainR, (double) registry->secondaryGain.get(), true);
            break;

        case InstanceRole::secondary:
            takePairValues();
            instance.updateTrackNotes (registry->secondaryNotes.get().toString());
            break;

        case InstanceRole::inactive:
            break;
    }

    instance.roleChanged();
}

//==============================================================================
// The entry in the map: every entry this instance makes goes through here, on the message thread, so
// that it can always take the entry back (see close).

void Pair::bypassChanged()
{
    work.runHereOrAsk (Work::followBypass);
}

void Pair::stateSaved()
{
    if (instance.isBypassed())
        return;

    // A host saves a whole project in one go: the roles that the saves give one after another take
    // effect once it is done, on the message thread's next turn.
    if (! inMap.load())
    {
        hold.store (Hold::untilNextTurn);
        followingThePair.store (false);
        work.ask (Work::firstTurn);
    }

    work.runHereOrAsk (Work::enterSaved);
}

void Pair::enterMap()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto timeStamp = instance.getCreationTimeStamp();

    if (placeInMap.has_value() && *placeInMap != timeStamp)
        leaveMap (*placeInMap);

    placeInMap = timeStamp;
    inMap.store (true);
    registry->instanceMap.insert ({ timeStamp, instance.getUuid() });
}

void Pair::leaveMap (long long timeStamp)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (placeInMap == timeStamp)
    {
        placeInMap.reset();
        inMap.store (false);
    }

    registry->instanceMap.erase (timeStamp);
}

// The entry leaves the time stamp that the restore replaced and, unless bypassed, enters under the
// restored one.
void Pair::moveAfterRestore()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (hasTimeStampToLeave.exchange (false))
        leaveMap (timeStampToLeave.load());

    if (! instance.isBypassed())
        enterMap();
}

//==============================================================================
// The partner, as the proxy shows and drives it

float Pair::partnerLevel (int channel) const
{
    if (! isLinked())
        return decibels::floorDb;

    return registry->withSecondaryMeters ([channel] (const LevelSmoother& channel0, const LevelSmoother& channel1)
                                          {
                                              return (channel == 0 ? channel0 : channel1).getCurrentValue();
                                          });
}

bool Pair::partnerMuted() const
{
    return ! isLinked() || (bool) registry->secondaryMuted.get();
}

float Pair::partnerGainDb() const
{
    return isLinked() ? (float) (double) registry->secondaryGain.get() : 0.0f;
}

juce::String Pair::partnerNotes() const
{
    return isLinked() ? registry->secondaryNotes.get().toString() : juce::String();
}

std::optional<juce::String> Pair::partnerName() const
{
    if (! isLinked())
        return std::nullopt;

    const juce::ScopedLock sl (partnerNameLock);
    return shownPartnerName;
}

void Pair::partnerGainChanged (float gainDb) noexcept
{
    if (! isLinked())
        return;

    gainToPublish.store (gainDb);
    work.runHereOrAsk (Work::gainToRegistry);
}

void Pair::partnerMuteChanged() noexcept
{
    if (isLinked())
        work.runHereOrAsk (Work::muteToRegistry);
}

void Pair::setPartnerMute (bool muted)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (isLinked())
        registry->secondaryMuted.set (muted);
}

void Pair::setPartnerNotes (const juce::String& notes)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (isLinked())
        registry->secondaryNotes.set (notes);
}

void Pair::prepareMeters (double sampleRate) noexcept
{
    meterRequest.store (LevelSmoother::rampLengthFor (sampleRate));
    work.runHereOrAsk (Work::meters);
}

void Pair::releaseMeters() noexcept
{
    meterRequest.store (fadeMeters);
    work.runHereOrAsk (Work::meters);
}

void Pair::applyMeterRequest()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto request = meterRequest.exchange (noMeterRequest);

    if (request == noMeterRequest || ! isLinked())
        return;

    registry->withSecondaryMeters ([request] (LevelSmoother& channel0, LevelSmoother& channel1)
                                   {
                                       for (auto* level : { &channel0, &channel1 })
                                       {
                                           if (request == fadeMeters)
                                               level->setTargetValue (decibels::floorDb);
                                           else
                                               level->reset (request);
                                       }
                                   });
}

//==============================================================================
void Pair::run (Work w)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    switch (w)
    {
        case Work::followBypass:
            if (instance.isBypassed())
                leaveMap (instance.getCreationTimeStamp());
            else
                enterMap();
            break;

        case Work::enterSaved:
            if (! instance.isBypassed())
                enterMap();
            break;

        case Work::moveRestored:   moveAfterRestore(); break;
        // One message later: the tick that runs this may go on to register other restored instances,
        // which move the roles once more.
        case Work::firstBlock:     work.ask (Work::firstTurn); break;
        case Work::firstTurn:      takeEffect(); break;

        case Work::gainToRegistry:
            if (isLinked())
                publishPairGain();
            break;

        case Work::muteToRegistry:
            if (isLinked())
                publishPairMute();
            break;

        case Work::meters:         applyMeterRequest(); break;
        case Work::trackName:      publishTrackName(); break;
        case Work::trackNotes:     publishTrackNotes(); break;
    }
}
