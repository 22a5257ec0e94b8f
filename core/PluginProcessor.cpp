#include "PluginProcessor.h"

#include "Decibels.h"
#include "FiniteBoolParameter.h"
#include "FiniteFloatParameter.h"
#include "FreshIdentity.h"
#include "GainLoop.h"
#include "JuceCompat.h"
#include "ParameterWrite.h"
#include "StateBlock.h"
#include "remote.h"

#include "../editor/PluginEditor.h"

#include <atomic>
#include <bit>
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
    bypassValue = parameters.getRawParameterValue ("bypass");
    bypassParameter = parameters.getParameter ("bypass");

    own = { dynamic_cast<FiniteFloatParameter*> (parameters.getParameter ("gainL")),
            dynamic_cast<FiniteBoolParameter*> (parameters.getParameter ("mutedL")),
            dynamic_cast<FiniteFloatParameter*> (parameters.getParameter ("gainR")),
            dynamic_cast<FiniteBoolParameter*> (parameters.getParameter ("mutedR")) };

    listenedIds = { &own.gainL->paramID, &own.mutedL->paramID, &own.mutedR->paramID, &parameters.getParameter ("bypass")->paramID };

    juce_compat::callEveryParameterListenerListOnce (parameters);

    exclusiveMute.emplace (static_cast<ExclusiveMute::Owner&> (*this), *own.mutedL, *own.mutedR);

    remoteProcessor = std::make_unique<RemoteProcessor> (*this, parameters);

    parameters.addParameterListener ("gainL", this);
    parameters.addParameterListener ("mutedL", this);
    parameters.addParameterListener ("mutedR", this);

    {
        // The window may already ask for our uuid on the message thread.
        const juce::ScopedLock sl (privateParamsLock);
        privateParams = makePrivateParams();
        xorMute.referTo (privateParams.getPropertyAsValue (xorMuteId, nullptr, false));
    }

    parameters.addParameterListener ("bypass", this);

    hostReport.emplace (getParameters());

    if (wrapperType == wrapperType_LV2)
        enabledPort.emplace (*bypassParameter, [this] { bypassChanged(); });

    for (auto* parameter : getParameters())
    {
        if (auto* flag = dynamic_cast<FiniteBoolParameter*> (parameter))
            flag->setObserver (this);
        else if (auto* gain = dynamic_cast<FiniteFloatParameter*> (parameter))
            gain->setObserver (this);
    }

    // Subscribed last: the host may open an instance on a thread of its own while the message thread
    // changes the map and runs the role rule of every subscriber, which must find this one complete.
    // Construction inserts no entry, so the new instance stays inactive either way.
    pair.open (getUuid(), getCreationTimeStamp(), *this);
}

LocalProcessor::~LocalProcessor()
{
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
        if (! messageManager->isThisTheMessageThread())
            messageThreadHeldWhileClosing.emplace();

    lifetime.revoke();

    for (auto* parameter : getParameters())
    {
        if (auto* flag = dynamic_cast<FiniteBoolParameter*> (parameter))
            flag->setObserver (nullptr);
        else if (auto* gain = dynamic_cast<FiniteFloatParameter*> (parameter))
            gain->setObserver (nullptr);
    }

    pair.close (*this);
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
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    ::writeParameter (*own.mutedL, muted ? 1.0 : 0.0);
    exchangeMutesNow();
    setGain (decibels::toGain (gainLValue->load()));
}

void LocalProcessor::setRightMute (bool muted)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    ::writeParameter (*own.mutedR, muted ? 1.0 : 0.0);
    exchangeMutesNow();
}

// The plug-in's own writes run the exchange they cause before they return, so that the window sees
// both sides changed.
void LocalProcessor::exchangeMutesNow()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    refreshes.runIfAsked (Refresh::muteListeners);
}

bool LocalProcessor::isMuted() const
{
    return exclusiveMute->isLeftMuted();
}

bool LocalProcessor::isXORMuteOn() const
{
    return exclusiveMuteOn.load();
}

void LocalProcessor::toggleXORMute()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const juce::ScopedLock sl (privateParamsLock);
    setExclusiveMute (! exclusiveMuteOn.load());
}

void LocalProcessor::setExclusiveMute (bool on)
{
    const juce::ScopedLock sl (privateParamsLock);
    exclusiveMuteOn.store (on);
    xorMute = on;
}

bool LocalProcessor::exchangesMutes() const noexcept
{
    return pair.role() == InstanceRole::primary && exclusiveMuteOn.load() && restoringParameters.load() == 0;
}

void LocalProcessor::leftMuteSet() noexcept
{
    updateAppliedGain();
}

// The mute's listeners hear it after the change: on the message thread, before the plug-in's own
// write returns, one message after the window's, at the next tick after a host's. But a change that
// an LV2 host made is told at the start of the host's next block, to the mute's listeners and to the
// host together: JUCE's LV2 wrapper hears nothing of what the host's own write sets, and there no
// other thread tells the same mute's listeners at the same time.
void LocalProcessor::muteSetAhead (FiniteBoolParameter& mute) noexcept
{
    if (wrapperType == wrapperType_LV2 && ! isMessageThread())
        hostReport->report (mute);
    else
        refreshes.ask (Refresh::muteListeners);
}

void LocalProcessor::parameterSet (juce::RangedAudioParameter& parameter) noexcept
{
    if ((&parameter == own.gainL || &parameter == own.mutedL) && keepsThePairsValue (parameter))
        return;

    if (&parameter == own.mutedL || &parameter == own.mutedR)
        exclusiveMute->muteSet (static_cast<FiniteBoolParameter&> (parameter));
}

// While this instance is the secondary, its own trim and mute are the pair's: a value from anywhere
// else (a host's generic controls, an automation lane on the secondary's track) is put back at once,
// so that its listeners and its audio never see it, and the host is told the pair's.
bool LocalProcessor::keepsThePairsValue (juce::RangedAudioParameter& parameter) noexcept
{
    const auto pairs = pair.pairsValueOf (&parameter == own.gainL ? Pair::Parameter::gainL : Pair::Parameter::mutedL);

    if (! pairs.has_value() || restoringParameters.load() > 0)
        return false;

    const auto pairsValue = parameter.convertTo0to1 (*pairs);

    // Compared as the parameter stores them, snapped to its steps.
    if (parameter.convertFrom0to1 (parameter.getValue()) == parameter.convertFrom0to1 (pairsValue))
        return false;

    // This brings its own call here, which finds the pair's value in place.
    static_cast<juce::AudioProcessorParameter&> (parameter).setValue (pairsValue);
    hostReport->report (parameter);
    return true;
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
    pair.bypassChanged();
    refreshes.ask (Refresh::notices);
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
    blockStarts (true);
    render (buffer);
}

void LocalProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Only JUCE's LV2 wrapper calls this here (the other wrappers drive "bypass"), when the host's
    // "enabled" port is off; "bypass" still decides, as the port hands it over only when it changes.
    if (! enabledPort)
    {
        pair.blockStarts();
        return juce::AudioProcessor::processBlockBypassed (buffer, midi);
    }

    blockStarts (false);
    render (buffer);
}

void LocalProcessor::blockStarts (bool enabledPortIsOn)
{
    if (enabledPort)
        enabledPort->blockStarts (enabledPortIsOn);

    hostReport->blockStarts();
    pair.blockStarts();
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

    // A restored secondary waits, silent, for the pair's mute (see Pair).
    static const std::atomic<float> silence { 0.0f };
    const auto& gain = pair.holdsSilent() ? silence : appliedGain;

    // Channels in pairs, each pair in one pass.
    for (auto channel = 0; channel < numInputs; channel += 2)
    {
        if (channel + 1 < numInputs)
        {
            double leftSum = 0.0, rightSum = 0.0;
            gainloop::applyGainAndSumSquares (buffer.getWritePointer (channel), buffer.getWritePointer (channel + 1), numSamples,
                                    gain, leftSum, rightSum);
            measureLevel (channel, leftSum, numSamples);
            measureLevel (channel + 1, rightSum, numSamples);
        }
        else
        {
            double sum = 0.0;
            gainloop::applyGainAndSumSquares (buffer.getWritePointer (channel), numSamples, gain, sum);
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

    pair.trackNameChanged();
    refreshes.ask (Refresh::leftName);
}

juce::String LocalProcessor::trackName() const
{
    return juce_compat::nameOf (getTrackProperties());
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

    pair.trackNotesChanged();
}

juce::String LocalProcessor::getTrackNotes() const
{
    const juce::ScopedLock sl (notesLock);
    return notesTree.getProperty (notesId).toString();
}

//==============================================================================
// Identity and roles: the pair's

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

void LocalProcessor::instanceMapUpdated()
{
    pair.instanceMapUpdated();
}

void LocalProcessor::instanceMapSettled()
{
    pair.instanceMapSettled();
}

void LocalProcessor::setInstanceRole (const InstanceRole& newRole)
{
    pair.setInstanceRole (newRole);
}

float LocalProcessor::parameterValue (Pair::Parameter which) const
{
    switch (which)
    {
        case Pair::Parameter::gainL:  return own.gainL->get();
        case Pair::Parameter::mutedL: return own.mutedL->isOn() ? 1.0f : 0.0f;
        case Pair::Parameter::gainR:  return own.gainR->get();
        case Pair::Parameter::mutedR: return own.mutedR->isOn() ? 1.0f : 0.0f;
    }

    return 0.0f;
}

void LocalProcessor::writeParameter (Pair::Parameter which, double value, bool forARole)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    auto& parameter = *parameterFor (which);
    const auto before = parameter.getValue();

    switch (which)
    {
        case Pair::Parameter::gainL:  ::writeParameter (parameter, value); break;
        case Pair::Parameter::gainR:  ::writeParameter (parameter, value); break;
        case Pair::Parameter::mutedL: toggleMute (value > 0.5); break;
        case Pair::Parameter::mutedR: setRightMute (value > 0.5); break;
    }

    if (forARole && parameter.getValue() != before)
        hostReport->report (parameter);
}

juce::RangedAudioParameter* LocalProcessor::parameterFor (Pair::Parameter which) const noexcept
{
    switch (which)
    {
        case Pair::Parameter::gainL:  return own.gainL;
        case Pair::Parameter::mutedL: return own.mutedL;
        case Pair::Parameter::gainR:  return own.gainR;
        case Pair::Parameter::mutedR: return own.mutedR;
    }

    return nullptr;
}

std::array<LevelSmoother*, 2> LocalProcessor::meters()
{
    return { &rmsLevels[0], &rmsLevels[1] };
}

void LocalProcessor::roleChanged()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    instanceRole = (int) pair.role();
    refreshes.ask (Refresh::notices);
}

void LocalProcessor::partnerChanged()
{
    refreshes.ask (Refresh::rightStrip);
}

void LocalProcessor::runRefresh (Refresh refresh)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    switch (refresh)
    {
        case Refresh::storedGain:
            storeGainInPrivateTree();
            break;

        case Refresh::muteListeners:
            // JUCE's LV2 wrapper may have been applying a host's value as it was told: it hears again.
            if (exclusiveMute->notifyListeners() && wrapperType == wrapperType_LV2)
            {
                hostReport->report (*own.mutedL);
                hostReport->report (*own.mutedR);
            }
            break;

        case Refresh::notices:
            if (auto* editor = dynamic_cast<PluginProcessorEditor*> (getActiveEditor()))
                editor->updateNotificationsVisibility();
            break;

        case Refresh::leftName:
            if (auto* editor = dynamic_cast<PluginProcessorEditor*> (getActiveEditor()))
                editor->mainPanel.leftChannelPanel.channelContainer.updateChannelName();
            break;

        case Refresh::rightStrip:
            if (auto* editor = dynamic_cast<PluginProcessorEditor*> (getActiveEditor()))
                editor->mainPanel.rightChannelPanel.channelContainer.partnerChanged();
            break;
    }
}

//==============================================================================
// Saved state

void LocalProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state ("PluginState");
    auto savedParameters = parameters.copyState();

    // The tree's copy of a mute can lag behind it: the exclusive-mute rule sets a mute ahead of its
    // listeners (see ExclusiveMute), and the tree is one of them.
    for (auto* mute : { own.mutedL, own.mutedR })
        savedParameters.getChildWithProperty ("id", mute->paramID).setProperty ("value", mute->isOn() ? 1.0 : 0.0, nullptr);

    state.appendChild (savedParameters, nullptr);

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

    pair.stateSaved();
}

void LocalProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = parseStateBlock (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PluginState"))
        return;

    const auto state = juce::ValueTree::fromXml (*xml);

    pair.restoreBegins();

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

    // Outside notesLock, as every change of the notes: a secondary's are published too.
    updateTrackNotes (notes);

    auto savedPrivateParams = state.getChildWithName ("privateParams");
    const auto restoresIdentity = savedPrivateParams.hasProperty (uuidId);

    // The time stamp is the key of the instance's map entry, and the entry moves only with a restored
    // uuid: a time stamp taken alone would part the instance from its entry and strand that entry.
    if (! restoresIdentity)
        savedPrivateParams.removeProperty (instanceCreatedTsId, nullptr);

    // An identity that another live instance holds (a duplicated track, settings copied from a track
    // still open) stays with that instance; this one keeps its own and takes everything else.
    if (restoresIdentity)
    {
        const auto savedTimeStamp = savedPrivateParams.hasProperty (instanceCreatedTsId)
                                        ? (long long) (juce::int64) savedPrivateParams.getProperty (instanceCreatedTsId)
                                        : getCreationTimeStamp();

        if (! pair.mayTakeIdentity (savedPrivateParams.getProperty (uuidId).toString(), savedTimeStamp))
        {
            savedPrivateParams.removeProperty (uuidId, nullptr);
            savedPrivateParams.removeProperty (instanceCreatedTsId, nullptr);
        }
    }

    long long replacedTimeStamp = 0;

    {
        const juce::ScopedLock sl (privateParamsLock);

        replacedTimeStamp = getCreationTimeStamp();
        restorePrivateParams (savedPrivateParams);

        // The stored gain is the one the instance applies, as after every other change of the gain;
        // the restored mode is the one the exclusive-mute rule reads from now on.
        storeGainInPrivateTree();
        exclusiveMuteOn.store ((bool) privateParams.getProperty (xorMuteId));
    }

    if (restoresIdentity)
        pair.identityRestored (replacedTimeStamp);

    hostReport->reportAll();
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
