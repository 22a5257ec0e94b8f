#pragma once

#include "EnabledPortFollower.h"
#include "ExclusiveMute.h"
#include "FiniteBoolParameter.h"
#include "FiniteFloatParameter.h"
#include "HandOff.h"
#include "HostReport.h"
#include "LevelSmoother.h"
#include "LifetimeGuard.h"
#include "Pair.h"
#include "ParameterObserver.h"
#include "TandrelleSharedMemory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

class RemoteProcessor;

juce::AudioProcessorValueTreeState::ParameterLayout getParameterLayout();

// The interface through which the editor, the registry and the partner proxy reach one channel:
// an instance's own (LocalProcessor) or its partner's (RemoteProcessor).
class BaseProcessor : public juce::AudioProcessor,
                      public MapSubscriber
{
public:
    BaseProcessor();
    ~BaseProcessor() override = default;

    virtual float getRMSValue (const int& channel) const = 0;
    virtual int getNumChannels() const = 0;
    virtual void setGain (const float& gain) = 0;
    virtual void setGainFromDb (const float& gainDb) = 0;
    virtual float getGain() const = 0;
    virtual void toggleMute (bool muted) = 0;
    virtual bool isMuted() const = 0;
    virtual bool isXORMuteOn() const = 0;
    virtual void toggleXORMute() = 0;
    virtual juce::AudioProcessor::TrackProperties getTrackProperties() const = 0;
    virtual void updateTrackNotes (const juce::String& notes) = 0;
    virtual juce::String getTrackNotes() const = 0;
    virtual juce::AudioProcessorValueTreeState& getParameterTree() = 0;
    virtual juce::ValueTree& getNotesTree() = 0;
    virtual juce::ValueTree& getPrivateParamTree() = 0;
    virtual void setInstanceRole (const InstanceRole& role) = 0;
    virtual juce::String getUuid() const = 0;
    void instanceMapUpdated() override = 0;
    virtual juce::Value& getInstanceRole() = 0;
    virtual bool isBypassed() = 0;
};

// The processor of one plug-in instance.
class LocalProcessor : public BaseProcessor,
                       private juce::AudioProcessorValueTreeState::Listener,
                       private Pair::Instance,
                       private ExclusiveMute::Owner,
                       private ParameterObserver
{
public:
    LocalProcessor();
    ~LocalProcessor() override;

    //==============================================================================
    float getRMSValue (const int& channel) const override;
    int getNumChannels() const override;
    void setGain (const float& gain) override;
    void setGainFromDb (const float& gainDb) override;
    float getGain() const override;
    void toggleMute (bool muted) override;
    bool isMuted() const override;
    bool isXORMuteOn() const override;
    void toggleXORMute() override;
    juce::AudioProcessor::TrackProperties getTrackProperties() const override;
    void updateTrackNotes (const juce::String& notes) override;
    juce::String getTrackNotes() const override;
    juce::AudioProcessorValueTreeState& getParameterTree() override { return parameters; }
    juce::ValueTree& getNotesTree() override { return notesTree; }
    juce::ValueTree& getPrivateParamTree() override { return privateParams; }
    void setInstanceRole (const InstanceRole& role) override;
    juce::String getUuid() const override;
    void instanceMapUpdated() override;
    void instanceMapSettled() override;
    juce::Value& getInstanceRole() override { return instanceRole; }
    bool isBypassed() override;

    //==============================================================================
    const juce::String getName() const override { return "Tandrelle"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void updateTrackProperties (const juce::AudioProcessor::TrackProperties& properties) override;

    bool isBusesLayoutSupported (const juce::AudioProcessor::BusesLayout& layouts) const override;

    //==============================================================================
    // The partner proxy that the editor shows on the right, and the pair it shows.
    RemoteProcessor& getRemoteProcessor() noexcept { return *remoteProcessor; }
    Pair& getPair() noexcept { return pair; }

    // The right strip's mute as the plug-in itself sets it: with the exclusive-mute exchange done when
    // it returns, so that both sides have changed.
    void setRightMute (bool muted);

    // Reads and writes of the private tree from outside the processor (the editor's window size)
    // hold this lock, because the processor writes the same tree from parameter-changing threads.
    juce::CriticalSection& getPrivateParamsLock() noexcept { return privateParamsLock; }

private:
    // Message-thread work that the core asks for, merged by kind (see HandOff.h).
    enum class Refresh
    {
        storedGain,     // "internalGain" of the private tree follows the gain
        muteListeners,  // the listeners of the mutes hear what the exclusive-mute rule set ahead of them
        notices,        // the editor's notices
        leftName,       // the left strip's track name
        rightStrip      // what the right strip shows of the partner
    };

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // What the pair reads and writes of this instance.
    long long getCreationTimeStamp() const override;
    float parameterValue (Pair::Parameter) const override;
    void writeParameter (Pair::Parameter, double value, bool forARole) override;
    juce::RangedAudioParameter* parameterFor (Pair::Parameter) const noexcept;
    juce::String trackName() const override;
    std::array<LevelSmoother*, 2> meters() override;
    void roleChanged() override;
    void partnerChanged() override;

    // What the exclusive-mute rule needs.
    bool exchangesMutes() const noexcept override;
    void leftMuteSet() noexcept override;
    void muteSetAhead (FiniteBoolParameter& mute) noexcept override;

    // Every value the parameters take, on the thread that sets it.
    void parameterSet (juce::RangedAudioParameter& parameter) noexcept override;
    bool keepsThePairsValue (juce::RangedAudioParameter& parameter) noexcept;

    void runRefresh (Refresh refresh);
    void blockStarts (bool enabledPort);
    void render (juce::AudioBuffer<float>& buffer);
    void measureLevel (int channel, double sumOfSquares, int numSamples) noexcept;
    void updateAppliedGain() noexcept;
    void storeGainInPrivateTree();
    void setExclusiveMute (bool on);
    void exchangeMutesNow();
    void bypassChanged();
    void restorePrivateParams (const juce::ValueTree& saved);

    //==============================================================================
    // Declared first, so destroyed last. When the host closes an instance on a thread other than the
    // message thread, the message thread is held still while the members go: JUCE's timers (each
    // parameter tree has one) must not be destroyed while their callback may be running.
    std::optional<juce::MessageManagerLock> messageThreadHeldWhileClosing;

    std::array<LevelSmoother, 2> rmsLevels;
    std::atomic<int> numChannels { 2 };
    juce::Value xorMute;
    juce::Value instanceRole { juce::var ((int) InstanceRole::inactive) };
    std::atomic<float> appliedGain { 1.0f };
    std::atomic<float>* gainLValue = nullptr;
    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float>* bypassValue = nullptr;
    juce::AudioProcessorParameter* bypassParameter = nullptr;

    // The parameters as the plug-in writes them, and reads what their listeners may not have heard yet.
    struct OwnParameters
    {
        FiniteFloatParameter* gainL = nullptr;
        FiniteBoolParameter* mutedL = nullptr;
        FiniteFloatParameter* gainR = nullptr;
        FiniteBoolParameter* mutedR = nullptr;
    } own;

    // The identifiers of the parameters this processor listens to, as the parameters hold them: the
    // framework names a changed parameter by handing over that very object, so telling which one
    // changed takes a comparison of addresses, not of texts, at every change a host makes.
    struct ListenedIds
    {
        const juce::String* gainL = nullptr;
        const juce::String* mutedL = nullptr;
        const juce::String* mutedR = nullptr;
        const juce::String* bypass = nullptr;
    } listenedIds;

    // Only in an LV2 host, whose on/off switch reaches "bypass" through it.
    std::optional<EnabledPortFollower> enabledPort;

    // What the host is told again at the start of the next block.
    std::optional<HostReport> hostReport;

    juce::ValueTree notesTree { "NotesTree" };
    juce::CriticalSection notesLock;
    juce::ValueTree privateParams;
    juce::CriticalSection privateParamsLock;
    juce::AudioProcessor::TrackProperties trackProperties;
    juce::CriticalSection trackPropertiesLock;

    // The linear gain and the exclusive-mute mode as the parameter listeners read and write them on
    // any thread, the host's audio thread included, where the private tree may not be touched: its
    // listeners allocate, and its lock is held by threads that do. The tree's "internalGain" and
    // "xorMute" follow these on the message thread and whenever the state is saved or restored.
    std::atomic<float> linearGain { 1.0f };
    std::atomic<bool> exclusiveMuteOn { true };

    // While a restore replaces the parameters, the exclusive-mute rule waits for the whole state: the
    // order in which the framework hands back the two mutes must not decide which side plays.
    std::atomic<int> restoringParameters { 0 };

    std::optional<ExclusiveMute> exclusiveMute;
    Pair pair { *this };
    std::unique_ptr<RemoteProcessor> remoteProcessor;

    // Revoked first in the destructor: handed-over work for this processor is dropped from then on.
    LifetimeGuard lifetime;
    HandOff<Refresh> refreshes { lifetime, [this] (Refresh r) { runRefresh (r); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LocalProcessor)
};
