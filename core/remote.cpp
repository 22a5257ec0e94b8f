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
      gainRValue (ownerParameters.getRawParameterValue ("gainR")),
      mutedRValue (ownerParameters.getRawParameterValue ("mutedR"))
{
    localParameters->addParameterListener ("gainR", this);
    localParameters->addParameterListener ("mutedR", this);
    sharedMemory->primaryUuid.addListener (this, lifetime.token());

    updateRole();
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
    if (sharedMemory->primaryUuid.get().toString() == owner->getUuid())
    {
        linked.store (true);
        sharedMemory->secondaryName.addListener (this, lifetime.token());

        // The partner's name as it is now: it may not change again for a long time. Until a secondary
        // has told its name, the strip keeps saying that it waits for one.
        {
            const auto name = sharedMemory->secondaryName.get().toString();
            const juce::ScopedLock sl (trackPropertiesLock);
            remoteTrackProperties = juce_compat::namedTrack (name.isNotEmpty() ? name : gui_const::channelPanel_.waitingText);
        }

        work.post (Work::rightName);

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

        work.post (Work::rightName);
    }
}

void RemoteProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (! linked.load())
        return;

    if (parameterID == "gainR")
        setGain (newValue);
    else if (parameterID == "mutedR")
        work.runOnMessageThread (Work::muteToRegistry);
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
    if (sharedMemory->primaryUuid.refersTo (value))
    {
        work.post (Work::link);
    }
    else if (sharedMemory->secondaryName.refersTo (value) && linked.load())
    {
        {
            const juce::ScopedLock sl (trackPropertiesLock);
            remoteTrackProperties = juce_compat::namedTrack (sharedMemory->secondaryName.get().toString());
        }

        work.post (Work::rightName);
    }
}

void RemoteProcessor::runWork (Work kind)
{
    switch (kind)
    {
        case Work::gainToRegistry:
            if (linked.load())
                publishGain ((double) gainRValue->load());
            break;

        case Work::muteToRegistry:
            if (linked.load())
                publishMute (mutedRValue->load() > 0.5f ? 1.0 : 0.0);
            break;

        case Work::link:
            updateRole();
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

    // Off the message thread (host automation) the registry's value, whose notification would post a
    // message from there, follows "gainR" on the message thread instead.
    if (isMessageThread())
        publishGain ((double) gainDb);
    else
        work.post (Work::gainToRegistry);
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
    if (! linked.load())
        return;

    const auto rampLength = LevelSmoother::rampLengthFor (sampleRate);

    const juce::ScopedLock sl (sharedMemoryLock);
    sharedMemory->withSecondaryMeters ([rampLength] (LevelSmoother& channel0, LevelSmoother& channel1)
                                       {
                                           channel0.reset (rampLength);
                                           channel1.reset (rampLength);
                                       });
}

void RemoteProcessor::releaseResources()
{
    if (! linked.load())
        return;

    const juce::ScopedLock sl (sharedMemoryLock);
    sharedMemory->withSecondaryMeters ([] (LevelSmoother& channel0, LevelSmoother& channel1)
                                       {
                                           channel0.setTargetValue (decibels::floorDb);
                                           channel1.setTargetValue (decibels::floorDb);
                                       });
}
