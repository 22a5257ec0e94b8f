#include "PluginProcessor.h"

#include "Decibels.h"
#include "FiniteBoolParameter.h"
#include "FiniteFloatParameter.h"
#include "JuceCompat.h"
#include "ParameterWrite.h"
#include "StateBlock.h"
#include "remote.h"

#include "../editor/PluginEditor.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

namespace
{
    const juce::Identifier uiHeightId { "uiHeight" };
    const juce::Identifier uiWidthId { "uiWidth" };
    const juce::Identifier internalGainId { "internalGain" };
    const juce::Identifier xorMuteId { "xorMute" };
    const juce::Identifier uuidId { "uuid" };
    const juce::Identifier instanceCreatedTsId { "instanceCreatedTs" };
    const juce::Identifier notesId { "notes" };

    juce::String makeRandomUuid()
    {
        uuid_t uuid;
        uuid_generate_random (uuid);

        char text[37] = {};
        uuid_unparse (uuid, text);
        return juce::String (text);
    }

    long long millisecondsSince1970()
    {
        using namespace std::chrono;
        return (long long) (duration_cast<microseconds> (system_clock::now().time_since_epoch()).count() / 1000);
    }

    // The creation time stamp of a new instance: the clock's milliseconds, and at least one more than
    // the last one handed out in this process. Hosts create instances back to back, and two instances
    // with one time stamp could never both enter the instance map.
    long long nextCreationTimeStamp()
    {
        static std::atomic<long long> lastHandedOut { 0 };

        auto last = lastHandedOut.load();
        long long next;

        do
            next = std::max (millisecondsSince1970(), last + 1);
        while (! lastHandedOut.compare_exchange_weak (last, next));

        return next;
    }

    // Every sample of a channel times the gain, written back, and the float square of each result
    // added to the channel's double sum in sample order. The gain is loaded for every sample, so a
    // change that lands mid-block applies from the next sample. The sums are locals, which the
    // compiler keeps in registers: kept where samples are written, they would be stored and read back
    // at every sample.
    inline void applyGainTo (float& sample, float gain, double& sum) noexcept
    {
        const auto x = sample * gain;
        sample = x;
        sum += x * x;
    }

    // A pair of channels in one pass: two chains of additions that the processor runs side by side.
    void applyGainAndSumSquares (float* left, float* right, int numSamples, const std::atomic<float>& gain,
                                 double& leftSum, double& rightSum) noexcept
    {
        double l = 0.0, r = 0.0;

        for (auto i = 0; i < numSamples; ++i)
        {
            const auto g = gain.load();
            applyGainTo (left[i], g, l);
            applyGainTo (right[i], g, r);
        }

        leftSum = l;
        rightSum = r;
    }

    void applyGainAndSumSquares (float* samples, int numSamples, const std::atomic<float>& gain, double& sum) noexcept
    {
        double s = 0.0;

        for (auto i = 0; i < numSamples; ++i)
            applyGainTo (samples[i], gain.load(), s);

        sum = s;
    }

    juce::ValueTree makePrivateParams()
    {
        juce::ValueTree tree ("privateParams");
        tree.setProperty (uiHeightId, 400, nullptr);
        tree.setProperty (uiWidthId, 550, nullptr);
        tree.setProperty (internalGainId, 1.0, nullptr);
        tree.setProperty (xorMuteId, true, nullptr);
        tree.setProperty (uuidId, makeRandomUuid(), nullptr);
        tree.setProperty (instanceCreatedTsId, (juce::int64) nextCreationTimeStamp(), nullptr);
        return tree;
    }
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout getParameterLayout()
{
    const juce::NormalisableRange<float> gainRange (-6.0f, 6.0f, 0.01f, 1.0f, false);

    return {
        std::make_unique<FiniteBoolParameter> (juce::ParameterID { "bypass", 1 }, "Bypass", false),
        std::make_unique<FiniteFloatParameter> (juce::ParameterID { "gainL", 1 }, "L Gain", gainRange, 0.0f),
        std::make_unique<FiniteBoolParameter> (juce::ParameterID { "mutedL", 1 }, "L Muted", false),
        std::make_unique<FiniteFloatParameter> (juce::ParameterID { "gainR", 1 }, "R Gain", gainRange, 0.0f),
        std::make_unique<FiniteBoolParameter> (juce::ParameterID { "mutedR", 1 }, "R Muted", true)
    };
}

BaseProcessor::BaseProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

//==============================================================================
LocalProcessor::LocalProcessor()
    : parameters (*this, nullptr, "params", getParameterLayout())
{
    // First, so that it cannot fire while a host builds the instance on a thread of its own: the tree
    // starts its timer before it adds its parameters, and the timer walks them on the message thread.
    juce_compat::stopParameterTreeTimer (parameters);

    // The raw values are in place before any listener that reads them is registered.
    gainLValue = parameters.getRawParameterValue ("gainL");
    mutedLValue = parameters.getRawParameterValue ("mutedL");
    mutedRValue = parameters.getRawParameterValue ("mutedR");
    bypassValue = parameters.getRawParameterValue ("bypass");
    bypassParameter = parameters.getParameter ("bypass");

    listenedIds = { &parameters.getParameter ("gainL")->paramID, &parameters.getParameter ("mutedL")->paramID,
                    &parameters.getParameter ("mutedR")->paramID, &parameters.getParameter ("bypass")->paramID };

    juce_compat::callEveryParameterListenerListOnce (parameters);

    remoteProcessor = std::make_unique<RemoteProcessor> (*this, parameters);

    parameters.addParameterListener ("gainL", this);
    parameters.addParameterListener ("mutedL", this);
    parameters.addParameterListener ("mutedR", this);

    {
        // The proxy already hears the registry on the message thread and may ask for our uuid meanwhile.
        const juce::ScopedLock sl (privateParamsLock);
        privateParams = makePrivateParams();
        xorMute.referTo (privateParams.getPropertyAsValue (xorMuteId, nullptr, false));
    }

    parameters.addParameterListener ("bypass", this);

    if (wrapperType == wrapperType_LV2)
        enabledPort.emplace (*bypassParameter, [this] { bypassChanged(); });

    // Subscribed last: the host may open an instance on a thread of its own while the message thread
    // changes the map and runs the role rule of every subscriber, which must find this one complete.
    // Construction inserts no entry, so the new instance stays inactive either way.
    sharedMemory->instanceMap.subscribe (this);
}

LocalProcessor::~LocalProcessor()
{
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
        if (! messageManager->isThisTheMessageThread())
            messageThreadHeldWhileClosing.emplace();

    lifetime.revoke();

    sharedMemory->instanceMap.unsubscribe (this);

    // An identity restored while the message thread had not yet moved the entry leaves the old one too.
    if (hasTimeStampToLeave.exchange (false))
        leaveRegistry (timeStampToLeave.load());

    const auto timeStamp = getCreationTimeStamp();

    if (placeInMap.has_value() && *placeInMap != timeStamp)
        leaveRegistry (*placeInMap);

    sharedMemory->instanceMap.erase (timeStamp);

    stopFollowingSecondaryValues();

    // The primary's proxy must never reach these smoothers once they are gone.
    sharedMemory->withdrawSecondaryMeters (rmsLevels[0], rmsLevels[1]);
}

//==============================================================================
// Gain, mute and exclusive mute

void LocalProcessor::setGain (const float& gain)
{
    linearGain.store (gain);
    updateAppliedGain();
    refreshes.runHereOrAsk (Refresh::storedGain);
}

// The applied gain follows the gain and the mute without a lock, whichever threads change them at
// once: the writer that stores last has read both after every other writer's change, or it sees the
// change when it reads them again, and stores once more.
void LocalProcessor::updateAppliedGain() noexcept
{
    for (;;)
    {
        const auto gain = linearGain.load();
        const auto muted = isMuted();

        appliedGain.store (muted ? 0.0f : gain);

        if (std::bit_cast<std::uint32_t> (gain) == std::bit_cast<std::uint32_t> (linearGain.load()) && muted == isMuted())
            return;
    }
}

void LocalProcessor::storeGainInPrivateTree()
{
    const juce::ScopedLock sl (privateParamsLock);
    privateParams.setProperty (internalGainId, (double) linearGain.load(), nullptr);
}

void LocalProcessor::setGainFromDb (const float& gainDb)
{
    setGain (decibels::toGain (gainDb));
}

float LocalProcessor::getGain() const
{
    return linearGain.load();
}

void LocalProcessor::toggleMute (bool muted)
{
    writeParameter (parameters, "mutedL", muted ? 1.0 : 0.0);
    exchangeMutesNow();
    setGain (decibels::toGain (gainLValue->load()));
}

bool LocalProcessor::isMuted() const
{
    return mutedLValue->load() > 0.5f;
}

bool LocalProcessor::isXORMuteOn() const
{
    return exclusiveMuteOn.load();
}

void LocalProcessor::toggleXORMute()
{
    const juce::ScopedLock sl (privateParamsLock);
    setExclusiveMute (! exclusiveMuteOn.load());
}

void LocalProcessor::setExclusiveMute (bool on)
{
    const juce::ScopedLock sl (privateParamsLock);
    exclusiveMuteOn.store (on);
    xorMute = on;
}

void LocalProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    const auto is = [&parameterID] (const juce::String* id) { return &parameterID == id || parameterID == *id; };

    if (is (listenedIds.gainL))
    {
        setGain (decibels::toGain (newValue));
    }
    else if (is (listenedIds.mutedL))
    {
        setGainFromDb (gainLValue->load());
        exchangeMutesAfter (MuteSide::left);
    }
    else if (is (listenedIds.mutedR))
    {
        exchangeMutesAfter (MuteSide::right);
    }
    else if (is (listenedIds.bypass))
    {
        bypassChanged();
        return;
    }

    refreshes.ask (Refresh::notices);
}

// The instance leaves the pair while it is bypassed and joins it while it is not; its window's
// notices follow.
void LocalProcessor::bypassChanged()
{
    refreshes.runHereOrAsk (Refresh::bypassRegistration);
    refreshes.ask (Refresh::notices);
}

// The exclusive-mute exchange never runs inside the listeners of the mute that changed: writing the
// other mute there would take its listener locks inside the first one's, each direction in its own
// order, and with the host's threads writing the mutes too, those orders could meet. So a change asks
// for the exchange, which runs once the change is done: at once after a write of the plug-in's own
// (exchangeMutesNow), one message later after a write made elsewhere on the message thread (the
// window's Mute buttons), at the next tick after a host's write on another thread.
void LocalProcessor::exchangeMutesAfter (MuteSide changed)
{
    if (restoringParameters.load() > 0)
        return;

    // The exchange's own write answers the side that changed; it asks for nothing. (The flag belongs
    // to the message thread; a host's write elsewhere always asks.)
    if (isMessageThread() && exchangingMutes)
        return;

    refreshes.ask (changed == MuteSide::left ? Refresh::exclusiveMuteLeft : Refresh::exclusiveMuteRight);
}

void LocalProcessor::exchangeMutesNow()
{
    refreshes.runIfAsked (Refresh::exclusiveMuteLeft);
    refreshes.runIfAsked (Refresh::exclusiveMuteRight);
}

// With the mute changed on one side, the other side takes the opposite, with the values current now.
void LocalProcessor::applyExclusiveMute (MuteSide changed)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (currentRole() != InstanceRole::primary || ! isXORMuteOn())
        return;

    const juce::ScopedValueSetter<bool> exchanging (exchangingMutes, true);
    writeOppositeMute (changed, (changed == MuteSide::left ? mutedLValue : mutedRValue)->load() > 0.5f);
}

void LocalProcessor::writeOppositeMute (MuteSide changed, bool changedSideMuted)
{
    writeParameter (parameters, changed == MuteSide::left ? "mutedR" : "mutedL", changedSideMuted ? 0.0 : 1.0);
}

// A primary with exclusive mute on keeps what its own track plays and gives the partner's side the
// opposite, so that exactly one of the pair's tracks is heard whichever way the pair formed.
void LocalProcessor::makeExactlyOneSideAudible()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (currentRole() == InstanceRole::primary && isXORMuteOn())
        writeOppositeMute (MuteSide::left, isMuted());
}

//==============================================================================
// Audio path and level meters

void LocalProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const auto rampLength = LevelSmoother::rampLengthFor (sampleRate);

    for (auto& level : rmsLevels)
        level.reset (rampLength);

    remoteProcessor->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);

    setGain (decibels::toGain (gainLValue->load()));
}

void LocalProcessor::releaseResources()
{
    for (auto& level : rmsLevels)
        level.setTargetValue (decibels::floorDb);

    remoteProcessor->releaseResources();
}

void LocalProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (enabledPort)
        enabledPort->blockStarts (true);

    render (buffer);
}

void LocalProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Only JUCE's LV2 wrapper calls this here (the other wrappers drive "bypass"), when the host's
    // "enabled" port is off; "bypass" still decides, as the port hands it over only when it changes.
    if (! enabledPort)
        return juce::AudioProcessor::processBlockBypassed (buffer, midi);

    enabledPort->blockStarts (false);
    render (buffer);
}

void LocalProcessor::render (juce::AudioBuffer<float>& buffer)
{
    if (bypassValue->load() > 0.5f)
        return;

    juce::ScopedNoDenormals noDenormals;

    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();
    const auto numSamples = buffer.getNumSamples();

    numChannels.store (numInputs, std::memory_order_relaxed);

    for (auto channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    for (auto& level : rmsLevels)
        level.skip (numSamples);

    // Channels in pairs, each pair in one pass.
    for (auto channel = 0; channel < numInputs; channel += 2)
    {
        if (channel + 1 < numInputs)
        {
            double leftSum = 0.0, rightSum = 0.0;
            applyGainAndSumSquares (buffer.getWritePointer (channel), buffer.getWritePointer (channel + 1), numSamples,
                                    appliedGain, leftSum, rightSum);
            measureLevel (channel, leftSum, numSamples);
            measureLevel (channel + 1, rightSum, numSamples);
        }
        else
        {
            double sum = 0.0;
            applyGainAndSumSquares (buffer.getWritePointer (channel), numSamples, appliedGain, sum);
            measureLevel (channel, sum, numSamples);
        }
    }
}

// The channel's level, from the root of its mean square, becomes its meter's target.
void LocalProcessor::measureLevel (int channel, double sumOfSquares, int numSamples) noexcept
{
    if ((size_t) channel < rmsLevels.size())
        rmsLevels[(size_t) channel].setTargetValue (decibels::fromGain ((float) std::sqrt (sumOfSquares / numSamples)));
}

float LocalProcessor::getRMSValue (const int& channel) const
{
    return rmsLevels[channel == 0 ? 0 : 1].getCurrentValue();
}

int LocalProcessor::getNumChannels() const
{
    return numChannels.load (std::memory_order_relaxed);
}

//==============================================================================
// Track name and notes

void LocalProcessor::updateTrackProperties (const juce::AudioProcessor::TrackProperties& properties)
{
    if (! juce_compat::hasName (properties))
        return;

    {
        const juce::ScopedLock sl (trackPropertiesLock);
        trackProperties = properties;
    }

    refreshes.runHereOrAsk (Refresh::trackName);
    refreshes.ask (Refresh::leftName);
}

// The primary's and the secondary's names are the registry's, for the other windows to show.
void LocalProcessor::publishTrackName()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto properties = getTrackProperties();

    if (! juce_compat::hasName (properties))
        return;

    const juce::ScopedLock sl (sharedMemoryLock);

    switch (currentRole())
    {
        case InstanceRole::secondary:
            sharedMemory->secondaryName.set (juce_compat::nameOf (properties));
            break;
        case InstanceRole::primary:
            sharedMemory->primaryName.set (juce_compat::nameOf (properties));
            break;
        case InstanceRole::inactive:
            break;
    }
}

juce::AudioProcessor::TrackProperties LocalProcessor::getTrackProperties() const
{
    const juce::ScopedLock sl (trackPropertiesLock);
    return trackProperties;
}

void LocalProcessor::updateTrackNotes (const juce::String& notes)
{
    {
        const juce::ScopedLock sl (notesLock);
        notesTree.setProperty (notesId, notes, nullptr);
    }

    refreshes.runHereOrAsk (Refresh::trackNotes);
}

// The secondary's notes are the registry's, for the primary's right strip.
void LocalProcessor::publishTrackNotes()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (currentRole() != InstanceRole::secondary)
        return;

    const auto notes = getTrackNotes();
    const juce::ScopedLock sl (sharedMemoryLock);

    if (sharedMemory->secondaryNotes.get().toString() != notes)
        sharedMemory->secondaryNotes.set (notes);
}

juce::String LocalProcessor::getTrackNotes() const
{
    const juce::ScopedLock sl (notesLock);
    return notesTree.getProperty (notesId).toString();
}

//==============================================================================
// Identity and roles

juce::String LocalProcessor::getUuid() const
{
    const juce::ScopedLock sl (privateParamsLock);
    return privateParams.getProperty (uuidId).toString();
}

long long LocalProcessor::getCreationTimeStamp() const
{
    const juce::ScopedLock sl (privateParamsLock);
    return (long long) (juce::int64) privateParams.getProperty (instanceCreatedTsId);
}

bool LocalProcessor::isBypassed()
{
    return bypassValue->load() > 0.5f;
}

InstanceRole LocalProcessor::currentRole() const noexcept
{
    return (InstanceRole) role.load();
}

// Every entry this instance makes in the registry's map goes through here, on the message thread, so
// that it can always take the entry back (see the destructor).
void LocalProcessor::enterRegistry()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto timeStamp = getCreationTimeStamp();

    if (placeInMap.has_value() && *placeInMap != timeStamp)
        leaveRegistry (*placeInMap);

    placeInMap = timeStamp;
    sharedMemory->instanceMap.insert ({ timeStamp, getUuid() });
}

void LocalProcessor::leaveRegistry (long long timeStamp)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (placeInMap == timeStamp)
        placeInMap.reset();

    sharedMemory->instanceMap.erase (timeStamp);
}

// The entry leaves the time stamp that the restore replaced and, unless bypassed, enters under the
// restored one.
void LocalProcessor::moveRegistryEntryAfterRestore()
{
    if (hasTimeStampToLeave.exchange (false))
        leaveRegistry (timeStampToLeave.load());

    if (! isBypassed())
        enterRegistry();
}

void LocalProcessor::instanceMapUpdated()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (isBypassed())
    {
        setInstanceRole (InstanceRole::inactive);
        return;
    }

    // Read in place: the map cannot change during its own walk of the subscribers, which holds it.
    const auto position = sharedMemory->instanceMap.positionOf (getUuid());

    if (! position.has_value() || *position >= 2)
    {
        setInstanceRole (InstanceRole::inactive);
    }
    else if (position == 0)
    {
        setInstanceRole (InstanceRole::primary);

        // Every partner proxy checks its link at every such write, also when the text stays as it
        // was: an instance restored under the last primary's uuid becomes primary without changing it.
        sharedMemory->primaryUuid.setAndNotify (getUuid());

        // Its own proxy at once, within this change of the map: the partner's mute must be in the
        // registry before a secondary that this change makes adopts it.
        remoteProcessor->checkLinkNow();
    }
    else
    {
        setInstanceRole (InstanceRole::secondary);
    }
}

void LocalProcessor::setInstanceRole (const InstanceRole& newRole)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (role.load() == (int) newRole)
        return;

    role.store ((int) newRole);
    refreshes.runHereOrAsk (Refresh::role);
    remoteProcessor->checkLinkLater();

    switch (newRole)
    {
        case InstanceRole::primary:
        {
            stopFollowingSecondaryValues();
            publishTrackName();

            // Before the proxy links and hands "mutedR" to the secondary: the mute this instance
            // adopted as a secondary, or had before its bypass, is what its track plays now.
            makeExactlyOneSideAudible();
            break;
        }

        case InstanceRole::secondary:
        {
            // Listening before publishing: the echo of our own writes changes nothing when it arrives.
            sharedMemory->secondaryMuted.addListener (this, lifetime.token());
            sharedMemory->secondaryGain.addListener (this, lifetime.token());
            sharedMemory->secondaryNotes.addListener (this, lifetime.token());

            {
                const juce::ScopedLock sl (sharedMemoryLock);

                sharedMemory->publishSecondaryMeters (rmsLevels[0], rmsLevels[1]);
                publishTrackName();
                sharedMemory->secondaryNotes.set (getTrackNotes());

                // The parameter itself, not its copy in the tree's state, which lags behind it.
                sharedMemory->secondaryGain.set ((double) gainLValue->load());
            }

            adoptPrimarysMute();
            break;
        }

        case InstanceRole::inactive:
            stopFollowingSecondaryValues();
            break;
    }

    refreshes.ask (Refresh::notices);
}

// A new secondary takes the mute that its primary's proxy last wrote; true in a fresh registry. Until
// the map's first instance has written it (later in the same change of the map, when the primary
// changes too) the registry still holds what an earlier primary wrote, so the secondary stays silent
// and takes the mute once this change is done: a pair never plays both tracks.
void LocalProcessor::adoptPrimarysMute()
{
    if (sharedMemory->primaryUuid.get().toString() == sharedMemory->instanceMap.firstValue())
    {
        toggleMute ((bool) sharedMemory->secondaryMuted.get());
        return;
    }

    toggleMute (true);
    refreshes.ask (Refresh::primarysMute);
}

void LocalProcessor::stopFollowingSecondaryValues()
{
    sharedMemory->secondaryMuted.removeListener (this);
    sharedMemory->secondaryGain.removeListener (this);
    sharedMemory->secondaryNotes.removeListener (this);
}

void LocalProcessor::valueChanged (juce::Value& value)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // Only the secondary follows; a notification that was already on its way when the role changed is dropped.
    if (currentRole() != InstanceRole::secondary)
        return;

    const juce::ScopedLock sl (sharedMemoryLock);

    if (sharedMemory->secondaryMuted.refersTo (value))
        toggleMute ((bool) sharedMemory->secondaryMuted.get());
    else if (sharedMemory->secondaryGain.refersTo (value))
        writeParameter (parameters, "gainL", (double) sharedMemory->secondaryGain.get());
    else if (sharedMemory->secondaryNotes.refersTo (value))
        updateTrackNotes (sharedMemory->secondaryNotes.get().toString());
}

void LocalProcessor::runRefresh (Refresh refresh)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    switch (refresh)
    {
        case Refresh::bypassRegistration:
            if (isBypassed())
                leaveRegistry (getCreationTimeStamp());
            else
                enterRegistry();
            break;

        case Refresh::savedRegistration:
            if (! isBypassed())
                enterRegistry();
            break;

        case Refresh::restoredRegistration:
            moveRegistryEntryAfterRestore();
            break;

        case Refresh::storedGain:
            storeGainInPrivateTree();
            break;

        case Refresh::role:
            // The role's juce::Value is only touched on the message thread, where the editor listens
            // to it; the core itself reads the atomic role.
            instanceRole = role.load();
            break;

        case Refresh::exclusiveMuteLeft:
            applyExclusiveMute (MuteSide::left);
            break;

        case Refresh::exclusiveMuteRight:
            applyExclusiveMute (MuteSide::right);
            break;

        case Refresh::exactlyOneAudible:
            makeExactlyOneSideAudible();
            break;

        case Refresh::primarysMute:
            if (currentRole() == InstanceRole::secondary)
                toggleMute ((bool) sharedMemory->secondaryMuted.get());
            break;

        case Refresh::trackName:
            publishTrackName();
            break;

        case Refresh::trackNotes:
            publishTrackNotes();
            break;

        case Refresh::notices:
            if (auto* editor = dynamic_cast<PluginProcessorEditor*> (getActiveEditor()))
                editor->updateNotificationsVisibility();
            break;

        case Refresh::leftName:
            if (auto* editor = dynamic_cast<PluginProcessorEditor*> (getActiveEditor()))
                editor->mainPanel.leftChannelPanel.channelContainer.updateChannelName();
            break;
    }
}

//==============================================================================
// Saved state

void LocalProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state ("PluginState");
    state.appendChild (parameters.copyState(), nullptr);

    {
        const juce::ScopedLock sl (notesLock);
        state.appendChild (notesTree.createCopy(), nullptr);
    }

    {
        const juce::ScopedLock sl (privateParamsLock);

        // The tree follows the gain on the message thread; a save may come first.
        storeGainInPrivateTree();

        state.appendChild (privateParams.createCopy(), nullptr);
    }

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);

    if (! isBypassed())
        refreshes.runHereOrAsk (Refresh::savedRegistration);
}

void LocalProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = parseStateBlock (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PluginState"))
        return;

    const auto state = juce::ValueTree::fromXml (*xml);

    // A block without parameters keeps the current ones: handing the framework an empty tree
    // would leave the parameter tree without a state of its own for every later save.
    const auto savedParameters = state.getChildWithName ("params");

    if (savedParameters.isValid())
    {
        // A value that is not a number passes through the parameter's range unclamped and would reach
        // the host as NaN; such a child counts as one without a value.
        for (auto parameter : savedParameters)
            if (std::isnan ((double) parameter.getProperty ("value")))
                parameter.removeProperty ("value", nullptr);

        // A copy without a parent: when the restored tree goes at the end of this call, a child of it
        // would tell the parameter tree's listeners so on this thread, outside the parameter tree's
        // lock, while the parameter tree's timer may be walking the same listeners on the message thread.
        ++restoringParameters;
        parameters.replaceState (savedParameters.createCopy());
        --restoringParameters;
    }

    setGain (decibels::toGain (gainLValue->load()));

    juce::String notes;

    {
        const juce::ScopedLock sl (notesLock);
        notesTree.copyPropertiesAndChildrenFrom (state.getChildWithName ("NotesTree"), nullptr);
        notes = notesTree.getProperty (notesId).toString();
    }

    // Outside notesLock: a secondary's notes listener takes sharedMemoryLock and then notesLock.
    updateTrackNotes (notes);

    auto savedPrivateParams = state.getChildWithName ("privateParams");
    const auto restoresIdentity = savedPrivateParams.hasProperty (uuidId);

    // The time stamp is the key of the instance's map entry, and the entry moves only with a restored
    // uuid: a time stamp taken alone would part the instance from its entry and strand that entry.
    if (! restoresIdentity)
        savedPrivateParams.removeProperty (instanceCreatedTsId, nullptr);

    {
        const juce::ScopedLock sl (privateParamsLock);

        if (restoresIdentity && ! hasTimeStampToLeave.load())
        {
            timeStampToLeave.store (getCreationTimeStamp());
            hasTimeStampToLeave.store (true);
        }

        restorePrivateParams (savedPrivateParams);

        // The stored gain is the one the instance applies, as after every other change of the gain;
        // the restored mode is the one the exclusive-mute rule reads from now on.
        storeGainInPrivateTree();
        exclusiveMuteOn.store ((bool) privateParams.getProperty (xorMuteId));
    }

    if (restoresIdentity)
        refreshes.runHereOrAsk (Refresh::restoredRegistration);

    // The saved own mute decides what plays; a state saved with both mutes on, or both off, is paired
    // from it (a role change to primary does the same when it happens).
    refreshes.runHereOrAsk (Refresh::exactlyOneAudible);
}

void LocalProcessor::restorePrivateParams (const juce::ValueTree& saved)
{
    // What the block lacks keeps its current value: losing the window size, the gain or the identity
    // to a partial block would be worse than keeping them.
    if (! saved.isValid())
        return;

    for (auto i = 0; i < saved.getNumProperties(); ++i)
    {
        const auto name = saved.getPropertyName (i);
        privateParams.setProperty (name, saved.getProperty (name), nullptr);
    }

    privateParams.removeAllChildren (nullptr);

    for (const auto& child : saved)
        privateParams.appendChild (child.createCopy(), nullptr);
}

//==============================================================================
// Framework answers

juce::AudioProcessorParameter* LocalProcessor::getBypassParameter() const
{
    // An LV2 host's switch reaches "bypass" through enabledPort instead: handed this parameter, JUCE's
    // LV2 wrapper would write it from the host's port before every block.
    return enabledPort ? nullptr : bypassParameter;
}

juce::AudioProcessorEditor* LocalProcessor::createEditor()
{
    return new PluginProcessorEditor (*this);
}

bool LocalProcessor::isBusesLayoutSupported (const juce::AudioProcessor::BusesLayout& layouts) const
{
    const auto mainOutput = layouts.getMainOutputChannelSet();
    const auto mainInput = layouts.getMainInputChannelSet();

    if (mainOutput != juce::AudioChannelSet::mono() && mainOutput != juce::AudioChannelSet::stereo())
        return false;

    return mainInput == mainOutput;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LocalProcessor();
}
