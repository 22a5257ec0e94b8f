#pragma once

#include "PluginProcessor.h"

// A channel that is not there: answers every operation from plain values and processes nothing.
// It exists as the base of the partner proxy, whose answers while unlinked are these values.
class DummyProcessor : public BaseProcessor
{
public:
    DummyProcessor();
    ~DummyProcessor() override = default;

    //==============================================================================
    float getRMSValue (const int& channel) const override;
    int getNumChannels() const override { return 2; }
    void setGain (const float& newGain) override { gain = newGain; }
    void setGainFromDb (const float& gainDb) override;
    float getGain() const override { return gain; }
    void toggleMute (bool shouldBeMuted) override { muted = shouldBeMuted; }
    bool isMuted() const override { return muted; }
    bool isXORMuteOn() const override { return xorMute; }
    void toggleXORMute() override { xorMute = ! xorMute; }
    juce::AudioProcessor::TrackProperties getTrackProperties() const override { return trackProperties; }
    void updateTrackNotes (const juce::String& newNotes) override { notes = newNotes; }
    juce::String getTrackNotes() const override { return notes; }
    juce::AudioProcessorValueTreeState& getParameterTree() override { return parameters; }
    juce::ValueTree& getNotesTree() override { return notesTree; }
    juce::ValueTree& getPrivateParamTree() override { return privateParamTree; }
    void setInstanceRole (const InstanceRole&) override {}
    juce::String getUuid() const override { return {}; }
    void instanceMapUpdated() override {}
    juce::Value& getInstanceRole() override { return instanceRole; }
    bool isBypassed() override { return false; }

    //==============================================================================
    const juce::String getName() const override { return {}; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    bool isBusesLayoutSupported (const juce::AudioProcessor::BusesLayout&) const override { return true; }

protected:
    bool muted = true;
    float gain = 1.0f;
    juce::AudioProcessor::TrackProperties trackProperties;
    juce::String notes;
    juce::ValueTree notesTree { "NotesTree" };
    juce::ValueTree privateParamTree { "PrivateParams" };
    juce::AudioProcessorValueTreeState parameters;
    bool xorMute = false;
    juce::Value instanceRole { juce::var ((int) InstanceRole::inactive) };

private:
    JUCE_DECLARE_NON_COPYABLE (DummyProcessor)
};

// The partner proxy. While its owner is the registered primary (its role is primary and the registry's
// primary uuid is the owner's own, not empty) it is linked and reads and drives the secondary's channel
// through the registry; otherwise it answers with the placeholder values of its base and drives nothing.
class RemoteProcessor : public DummyProcessor,
                        private juce::AudioProcessorValueTreeState::Listener,
                        private juce::Value::Listener
{
public:
    RemoteProcessor (LocalProcessor& owner, juce::AudioProcessorValueTreeState& ownerParameters);
    ~RemoteProcessor() override;

    //==============================================================================
    float getRMSValue (const int& channel) const override;
    int getNumChannels() const override { return 2; }
    void setGain (const float& gainDb) override;
    void setGainFromDb (const float& gainDb) override;
    float getGain() const override;
    void toggleMute (bool muted) override;
    bool isMuted() const override;
    bool isXORMuteOn() const override { return true; }
    void toggleXORMute() override {}
    juce::AudioProcessor::TrackProperties getTrackProperties() const override;
    void updateTrackNotes (const juce::String& notes) override;
    juce::String getTrackNotes() const override;
    juce::AudioProcessorValueTreeState& getParameterTree() override { return *localParameters; }
    juce::ValueTree& getNotesTree() override { return notesTree; }
    juce::ValueTree& getPrivateParamTree() override { return privateParamTree; }
    void instanceMapUpdated() override {}
    juce::Value& getInstanceRole() override;
    bool isBypassed() override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    bool isLinked() const noexcept { return linked.load(); }

    // The owner's role changed: the link is checked again on the message thread.
    void checkLinkLater() noexcept { work.ask (Work::link); }

    // The owner has just become the map's first instance, on the message thread: the link is checked
    // at once, after the registry writes still waiting for the message thread, so that a new link
    // starts from them. (Nothing else that waits runs here: this is inside a change of the map.)
    void checkLinkNow();

private:
    // Message-thread work, merged by kind (see HandOff.h); the registry's values take changes made on
    // other threads first, so that a new link starts from them.
    enum class Work
    {
        gainToRegistry,  // the registry's secondaryGain follows the gain last given to setGain
        muteToRegistry,  // the registry's secondaryMuted follows "mutedR"
        link,            // the link rule
        meters,          // the secondary's published meters follow the owner's last prepare or release
        rightName        // the right strip's track name
    };

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void valueChanged (juce::Value& value) override;

    void runWork (Work kind);
    void updateRole();
    void publishGain (double gainDb);
    void publishMute (double muted);
    void applyMeterRequest();

    juce::SharedResourcePointer<TandrelleSharedMemory> sharedMemory;
    juce::AudioProcessor::TrackProperties remoteTrackProperties;
    juce::CriticalSection trackPropertiesLock;
    juce::AudioProcessorValueTreeState* localParameters;
    juce::ValueTree notesTree;
    juce::ValueTree privateParamTree;
    juce::CriticalSection sharedMemoryLock;
    LocalProcessor* owner;
    std::atomic<bool> linked { false };
    std::atomic<float>* mutedRValue;

    // What the registry is to take on the message thread: the secondary's gain in dB, and what the
    // owner's last prepare or release asks of the secondary's meters (a ramp length, or fadeMeters).
    std::atomic<float> gainToPublish { 0.0f };
    std::atomic<int> meterRequest { noMeterRequest };
    static constexpr int noMeterRequest = -2;
    static constexpr int fadeMeters = -1;

    LifetimeGuard lifetime;
    HandOff<Work> work { lifetime, [this] (Work kind) { runWork (kind); } };

    JUCE_DECLARE_NON_COPYABLE (RemoteProcessor)
};
