/*
 * Implements the placeholder channel and the partner proxy. The placeholder answers from its own
 * fields: no level, and a gain kept as a linear factor. From its constructor to its destructor,
 * the proxy hears its owner's "gainR" and "mutedR" parameters and passes each change to the
 * owner's pair. Its level, mute, name and notes come from that pair, and its role and bypass from
 * its owner.
 */
#include "remote.h"

#include "Decibels.h"
#include "JuceCompat.h"

#include "../editor/gui_const.h"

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
    // Kept linear, the form getGain answers in and the start value 1.0 has.
    gain = decibels::toGain (gainDb);
}

//==============================================================================
RemoteProcessor::RemoteProcessor (LocalProcessor& ownerToUse, juce::AudioProcessorValueTreeState& ownerParameters)
    : localParameters (&ownerParameters),
      owner (&ownerToUse),
      pair (ownerToUse.getPair())
{
    // The owner's tree is held by pointer only, so it must still exist when the destructor removes
    // these two listeners.
    localParameters->addParameterListener ("gainR", this);
    localParameters->addParameterListener ("mutedR", this);
}

RemoteProcessor::~RemoteProcessor()
{
    localParameters->removeParameterListener ("gainR", this);
    localParameters->removeParameterListener ("mutedR", this);
}

void RemoteProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // A gain change hands its value to the pair. A mute change hands none: the pair is only told
    // that it changed.
    if (parameterID == "gainR")
        setGain (newValue);
    else if (parameterID == "mutedR")
        pair.partnerMuteChanged();
}

//==============================================================================
float RemoteProcessor::getRMSValue (const int& channel) const
{
    return pair.partnerLevel (channel);
}

void RemoteProcessor::setGain (const float& gainDb)
{
    pair.partnerGainChanged (gainDb);
}

void RemoteProcessor::setGainFromDb (const float& gainDb)
{
    // The registry carries the secondary's gain in dB already.
    setGain (gainDb);
}

float RemoteProcessor::getGain() const
{
    // While linked, the pair's dB value becomes a linear gain, the same unit the placeholder
    // stores. While unlinked, the placeholder's own value stands.
    return isLinked() ? decibels::toGain (pair.partnerGainDb()) : gain;
}

void RemoteProcessor::toggleMute (bool shouldBeMuted)
{
    // Unlinked, a mute click changes nothing, not even the inherited flag.
    if (! isLinked())
        return;

    // "mutedR" follows, so that the right strip's Mute button and the exclusive-mute rule see the
    // partner's real mute; otherwise a later click or Swap would act on a stale value.
    owner->setRightMute (shouldBeMuted);
    pair.setPartnerMute (shouldBeMuted);
}

bool RemoteProcessor::isMuted() const
{
    return pair.partnerMuted();
}

juce::AudioProcessor::TrackProperties RemoteProcessor::getTrackProperties() const
{
    // The partner's track name when the pair has one, otherwise the waiting text set at
    // construction.
    if (const auto name = pair.partnerName())
        return juce_compat::namedTrack (*name);

    return trackProperties;
}

void RemoteProcessor::updateTrackNotes (const juce::String& newNotes)
{
    pair.setPartnerNotes (newNotes);
}

juce::String RemoteProcessor::getTrackNotes() const
{
    return isLinked() ? pair.partnerNotes() : notes;
}

juce::Value& RemoteProcessor::getInstanceRole()
{
    return owner->getInstanceRole();
}

bool RemoteProcessor::isBypassed()
{
    return owner->isBypassed();
}

// Only the pair's meters use the host's sample rate; the proxy processes no audio of its own.
void RemoteProcessor::prepareToPlay (double sampleRate, int)
{
    pair.prepareMeters (sampleRate);
}

void RemoteProcessor::releaseResources()
{
    pair.releaseMeters();
}
