#include "remote.h"

#include "Decibels.h"
#include "JuceCompat.h"
#include "ParameterWrite.h"

#include "../editor/PluginEditor.h"
#include "../editor/gui_const.h"

#include <cmath>

//==============================================================================
DummyProcessor::DummyProcessor()
    : trackProperties (juce_compat::namedTrack (gui_const::channelPanel_.waitingText)),
      parameters (*this, nullptr, "dummyParams", getParameterLayout())
{
    juce_compat::stopParameterTreeTimer (parameters);
}

float DummyProcessor::getRMSValue (const int&) const
{
    return gui_const::meter_.minusInfDb;
}

void DummyProcessor::setGainFromDb (const float& gainDb)
{
    gain = decibels::toGain (gainDb);
}

//==============================================================================
RemoteProcessor::RemoteProcessor (LocalProcessor& ownerToUse, juce::AudioProcessorValueTreeState& ownerParameters)
    : remoteTrackProperties (juce_compat::namedTrack (gui_const::channelPanel_.waitingText)),
      localParameters (&ownerParameters),
      owner (&ownerToUse),
      mutedRValue (ownerParameters.getRawParameterValue ("mutedR"))
{
    // Unlinked, as its owner is not yet registered: the first link comes with the owner's first role.
    localParameters->addParameterListener ("gainR", this);
    localParameters->addParameterListener ("mutedR", this);
    sharedMemory->primaryUuid.addListener (this, lifetime.token());
}

RemoteProcessor::~RemoteProcessor()
{
    lifetime.revoke();

    sharedMemory->primaryUuid.removeListener (this);
    sharedMemory->secondaryName.removeListener (this);
    localParameters->removeParameterListener ("gainR", this);
    localParameters->removeParameterListener ("mutedR", this);
}

void RemoteProcessor::updateRole()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // An owner that is not registered has no place to link from, whatever the registry's uuid says
    // (which is empty in a process where no instance has been primary yet, as is a fresh owner's).
    const auto uuid = owner->getUuid();
    const auto ownerIsPrimary = (int) owner->getInstanceRole().getValue() == (int) InstanceRole::primary;

    if (ownerIsPrimary && uuid.isNotEmpty() && sharedMemory->primaryUuid.get().toString() == uuid)
    {
        linked.store (true);
        sharedMemory->secondaryName.addListener (this, lifetime.token());

        // The link is checked at every change of the map (the primary writes its uuid at each), so
        // the right side follows a secondary that comes or goes. Its name as it is now: it may not
        // change again for a long time, and a host that names no tracks (LV2) leaves it empty. With
        // no secondary there is nothing to show but the waiting text, and no gain to take.
        const auto hasSecondary = sharedMemory->instanceMap.size() >= 2;

        {
            const auto name = hasSecondary ? sharedMemory->secondaryName.get().toString() : gui_const::channelPanel_.waitingText;
            const juce::ScopedLock sl (trackPropertiesLock);
            remoteTrackProperties = juce_compat::namedTrack (name);
        }

        work.ask (Work::rightName);

        if (hasSecondary)
            writeParameter (*localParameters, "gainR", (double) sharedMemory->secondaryGain.get());

        // The pair's mutes come from the primary's own parameters, whatever the registry held from an
        // earlier pair, an earlier primary or a restore in another order: the secondary follows.
        publishMute (mutedRValue->load() > 0.5f ? 1.0 : 0.0);
    }
    else
    {
        linked.store (false);
        sharedMemory->secondaryName.removeListener (this);

        {
            const juce::ScopedLock sl (trackPropertiesLock);
            remoteTrackProperties = juce_compat::namedTrack (gui_const::channelPanel_.waitingText);
        }

        work.ask (Work::rightName);
    }
}

void RemoteProcessor::checkLinkNow()
{
    work.runIfAsked (Work::gainToRegistry);
    work.runIfAsked (Work::muteToRegistry);
    updateRole();
}

void RemoteProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (! linked.load())
        return;

    if (parameterID == "gainR")
        setGain (newValue);
    else if (parameterID == "mutedR")
        work.runHereOrAsk (Work::muteToRegistry);
}

void RemoteProcessor::publishGain (double gainDb)
{
    const juce::ScopedLock sl (sharedMemoryLock);
    sharedMemory->secondaryGain.set (gainDb);
}

void RemoteProcessor::publishMute (double muted)
{
    const juce::ScopedLock sl (sharedMemoryLock);
    sharedMemory->secondaryMuted.set (muted);
}

void RemoteProcessor::valueChanged (juce::Value& value)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (sharedMemory->primaryUuid.refersTo (value))
    {
        work.ask (Work::link);
    }
    else if (sharedMemory->secondaryName.refersTo (value) && linked.load())
    {
        {
            const juce::ScopedLock sl (trackPropertiesLock);
            remoteTrackProperties = juce_compat::namedTrack (sharedMemory->secondaryName.get().toString());
        }

        work.ask (Work::rightName);
    }
}

void RemoteProcessor::runWork (Work kind)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    switch (kind)
    {
        case Work::gainToRegistry:
            if (linked.load())
                publishGain ((double) gainToPublish.load());
            break;

        case Work::muteToRegistry:
            if (linked.load())
                publishMute (mutedRValue->load() > 0.5f ? 1.0 : 0.0);
            break;

        case Work::link:
            updateRole();
            break;

        case Work::meters:
            applyMeterRequest();
            break;

        case Work::rightName:
            if (auto* editor = dynamic_cast<PluginProcessorEditor*> (owner->getActiveEditor()))
                editor->mainPanel.rightChannelPanel.channelContainer.updateChannelName();
            break;
    }
}

//==============================================================================
float RemoteProcessor::getRMSValue (const int& channel) const
{
    if (! linked.load())
        return gui_const::meter_.minusInfDb;

    return sharedMemory->withSecondaryMeters ([channel] (const LevelSmoother& channel0, const LevelSmoother& channel1)
                                              {
                                                  return (channel == 0 ? channel0 : channel1).getCurrentValue();
                                              });
}

void RemoteProcessor::setGain (const float& gainDb)
{
    if (! linked.load())
        return;

    gainToPublish.store (gainDb);
    work.runHereOrAsk (Work::gainToRegistry);
}

void RemoteProcessor::setGainFromDb (const float& gainDb)
{
    // The registry carries the secondary's gain in dB already.
    setGain (gainDb);
}

float RemoteProcessor::getGain() const
{
    if (! linked.load())
        return gain;

    const juce::ScopedLock sl (sharedMemoryLock);
    return decibels::toGain ((float) (double) sharedMemory->secondaryGain.get());
}

void RemoteProcessor::toggleMute (bool shouldBeMuted)
{
    if (! linked.load())
        return;

    // "mutedR" follows, so that the right strip's Mute button and the exclusive-mute rule see the
    // partner's real mute; otherwise a later click or Swap would act on a stale value.
    writeParameter (*localParameters, "mutedR", shouldBeMuted ? 1.0 : 0.0);
    owner->exchangeMutesNow();

    const juce::ScopedLock sl (sharedMemoryLock);
    sharedMemory->secondaryMuted.set (shouldBeMuted);
}

bool RemoteProcessor::isMuted() const
{
    if (! linked.load())
        return muted;

    const juce::ScopedLock sl (sharedMemoryLock);
    return (bool) sharedMemory->secondaryMuted.get();
}

juce::AudioProcessor::TrackProperties RemoteProcessor::getTrackProperties() const
{
    if (! linked.load())
        return trackProperties;

    const juce::ScopedLock sl (trackPropertiesLock);
    return remoteTrackProperties;
}

void RemoteProcessor::updateTrackNotes (const juce::String& newNotes)
{
    if (! linked.load())
        return;

    const juce::ScopedLock sl (sharedMemoryLock);
    sharedMemory->secondaryNotes.set (newNotes);
}

juce::String RemoteProcessor::getTrackNotes() const
{
    if (! linked.load())
        return notes;

    const juce::ScopedLock sl (sharedMemoryLock);
    return sharedMemory->secondaryNotes.get().toString();
}

juce::Value& RemoteProcessor::getInstanceRole()
{
    return owner->getInstanceRole();
}

bool RemoteProcessor::isBypassed()
{
    return owner->isBypassed();
}

void RemoteProcessor::prepareToPlay (double sampleRate, int)
{
    meterRequest.store (LevelSmoother::rampLengthFor (sampleRate));
    work.runHereOrAsk (Work::meters);
}

void RemoteProcessor::releaseResources()
{
    meterRequest.store (fadeMeters);
    work.runHereOrAsk (Work::meters);
}

// Preparing the primary restarts the secondary's meters at its ramp length; releasing it fades them.
void RemoteProcessor::applyMeterRequest()
{
    const auto request = meterRequest.exchange (noMeterRequest);

    if (request == noMeterRequest || ! linked.load())
        return;

    const juce::ScopedLock sl (sharedMemoryLock);
    sharedMemory->withSecondaryMeters ([request] (LevelSmoother& channel0, LevelSmoother& channel1)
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
