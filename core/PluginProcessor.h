#pragma once

#include "EnabledPortFollower.h"
#include "HandOff.h"
#include "LevelSmoother.h"
#include "LifetimeGuard.h"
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
class BaseProcessor : public juce::AudioProcessor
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
    virtual void instanceMapUpdated() = 0;
    virtual juce::Value& getInstanceRole() = 0;
    virtual bool isBypassed() = 0;
};

// The processor of one plug-in instance.
class LocalProcessor : public BaseProcessor,
                       private juce::AudioProcessorValueTreeState::Listener,
                       private juce::Value::Listener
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
    // The partner proxy that the editor shows on the right.
    RemoteProcessor& getRemoteProcessor() noexcept { return *remoteProcessor; }

    // Runs, on the message thread, the exclusive-mute exchange that the plug-in's own write of a mute
    // has just asked for, so that both sides have changed when the write returns.
    void exchangeMutesNow();

    // Reads and writes of the private tree from outside the processor (the editor's window size)
    // hold this lock, because the processor writes the same tree from parameter-changing threads.
    juce::CriticalSection& getPrivateParamsLock() noexcept { return privateParamsLock; }

private:
    // Message-thread work that the core asks for, merged by kind (see HandOff.h).
    enum class Refresh
    {
        bypassRegistration,  // the instance leaves the registry's map when bypassed and enters it when not
        savedRegistration,   // a saved instance that is not bypassed enters the map
        restoredRegistration,// a restored identity moves the instance's entry
        storedGain,          // "internalGain" of the private tree follows the gain
        role,                // instanceRole, the value the editor listens to, follows the role
        exclusiveMuteLeft,   // the exclusive-mute exchange after a change of "mutedL"
        exclusiveMuteRight,  // the same after a change of "mutedR"
        exactlyOneAudible,   // a primary's mutes paired again after a restore
        primarysMute,        // a new secondary takes the mute its new primary has written
        trackName,           // the registry's name for this instance's track
        trackNotes,          // the registry's notes of the secondary
        notices,             // the editor's notices
        leftName             // the left strip's track name
    };

    enum class MuteSide { left, right };

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void valueChanged (juce::Value& value) override;

    void runRefresh (Refresh refresh);
    void render (juce::AudioBuffer<float>& buffer);
    void measureLevel (int channel, double sumOfSquares, int numSamples) noexcept;
    InstanceRole currentRole() const noexcept;
    void updateAppliedGain() noexcept;
    void storeGainInPrivateTree();
    void setExclusiveMute (bool on);
    void bypassChanged();
    void exchangeMutesAfter (MuteSide changed);
    void applyExclusiveMute (MuteSide changed);
    void writeOppositeMute (MuteSide changed, bool changedSideMuted);
    void makeExactlyOneSideAudible();
    void adoptPrimarysMute();
    void enterRegistry();
    void leaveRegistry (long long timeStamp);
    void moveRegistryEntryAfterRestore();
    void publishTrackName();
    void publishTrackNotes();
    long long getCreationTimeStamp() const;
    void stopFollowingSecondaryValues();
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
    std::atomic<float>* mutedLValue = nullptr;
    std::atomic<float>* mutedRValue = nullptr;
    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float>* bypassValue = nullptr;
    juce::AudioProcessorParameter* bypassParameter = nullptr;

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
    std::unique_ptr<RemoteProcessor> remoteProcessor;
    juce::ValueTree notesTree { "NotesTree" };
    juce::CriticalSection notesLock;
    juce::ValueTree privateParams;
    juce::CriticalSection privateParamsLock;
    juce::AudioProcessor::TrackProperties trackProperties;
    juce::CriticalSection trackPropertiesLock;
    juce::SharedResourcePointer<TandrelleSharedMemory> sharedMemory;
    juce::CriticalSection sharedMemoryLock;

    // The role as the core reads it on every thread; instanceRole mirrors it on the message thread,
    // where the editor listens to it.
    std::atomic<int> role { (int) InstanceRole::inactive };

    // The linear gain and the exclusive-mute mode as the parameter listeners read and write them on
    // any thread, the host's audio thread included, where the private tree may not be touched: its
    // listeners allocate, and its lock is held by threads that do. The tree's "internalGain" and
    // "xorMute" follow these on the message thread and whenever the state is saved or restored.
    std::atomic<float> linearGain { 1.0f };
    std::atomic<bool> exclusiveMuteOn { true };

    // While a restore replaces the parameters, the exclusive-mute exchange waits for the whole state:
    // the order in which the framework hands back the two mutes must not decide which side plays.
    std::atomic<int> restoringParameters { 0 };

    // The time stamp under which this instance last entered the registry's map; message thread only.
    std::optional<long long> placeInMap;

    // True while an exclusive-mute exchange writes the other side; message thread only.
    bool exchangingMutes = false;

    // The time stamp that a restored identity replaced, until the message thread takes the instance's
    // entry from it. A burst of restores keeps the first: the later ones replaced time stamps that
    // never entered the map.
    std::atomic<bool> hasTimeStampToLeave { false };
    std::atomic<long long> timeStampToLeave { 0 };

    // Revoked first in the destructor: handed-over work and registry notifications for this processor
    // are dropped from then on.
    LifetimeGuard lifetime;
    HandOff<Refresh> refreshes { lifetime, [this] (Refresh r) { runRefresh (r); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LocalProcessor)
};
