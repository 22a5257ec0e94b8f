/*
 * Declares the placeholder channel and the partner proxy that the right strip shows through the
 * BaseProcessor interface. The placeholder keeps gain, mute, notes and role in plain fields and
 * answers each host query with a fixed value: two channels, one program, no editor and no saved
 * state. The proxy derives from it and holds its owner, the owner's parameter tree and the owner's
 * pair. It overrides only what the pair or the owner answers, and the inherited fields remain its
 * answers while it is unlinked.
 */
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
    // Takes a linear factor here; setGainFromDb converts from dB first.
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
    // Role changes are ignored, so the placeholder stays at the inactive value set below.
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
    // Starts muted, the same start value the shared record gives the secondary's mute.
    bool muted = true;
    float gain = 1.0f;
    juce::AudioProcessor::TrackProperties trackProperties;
    juce::String notes;
    juce::ValueTree notesTree { "NotesTree" };
    juce::ValueTree privateParamTree { "PrivateParams" };
    // Made in the constructor from getParameterLayout with no undo manager, and its timer is
    // stopped right after.
    juce::AudioProcessorValueTreeState parameters;
    bool xorMute = false;
    // Holds the enum as an int, the form in which a juce::var carries it.
    juce::Value instanceRole { juce::var ((int) InstanceRole::inactive) };

private:
    JUCE_DECLARE_NON_COPYABLE (DummyProcessor)
};

// The partner proxy: the secondary's channel as its owner's pair shows and drives it while linked
// (the owner is the primary of a registered secondary), and the placeholder's values otherwise. Its
// gain and mute are its owner's parameters "gainR" and "mutedR".
class RemoteProcessor : public DummyProcessor,
                        private juce::AudioProcessorValueTreeState::Listener
{
public:
    RemoteProcessor (LocalProcessor& owner, juce::AudioProcessorValueTreeState& ownerParameters);
    ~RemoteProcessor() override;

    //==============================================================================
    float getRMSValue (const int& channel) const override;
    int getNumChannels() const override { return 2; }
    // Takes dB here, unlike the placeholder. Both this and setGainFromDb pass the value to the
    // pair unchanged.
    void setGain (const float& gainDb) override;
    void setGainFromDb (const float& gainDb) override;
    float getGain() const override;
    void toggleMute (bool muted) override;
    bool isMuted() const override;
    // Always on for the partner's strip, and the toggle below does nothing.
    bool isXORMuteOn() const override { return true; }
    void toggleXORMute() override {}
    juce::AudioProcessor::TrackProperties getTrackProperties() const override;
    void updateTrackNotes (const juce::String& notes) override;
    juce::String getTrackNotes() const override;
    // The owner's tree, so that the right strip's controls bind to "gainR" and "mutedR" there.
    juce::AudioProcessorValueTreeState& getParameterTree() override { return *localParameters; }
    // These two trees hide the placeholder's trees of the same names. They are default-made and so
    // start invalid.
    juce::ValueTree& getNotesTree() override { return notesTree; }
    juce::ValueTree& getPrivateParamTree() override { return privateParamTree; }
    void instanceMapUpdated() override {}
    juce::Value& getInstanceRole() override;
    bool isBypassed() override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    // Checked by gain and notes reads and by mute clicks, before they use the pair.
    bool isLinked() const noexcept { return pair.isLinked(); }

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // The owner and its parts must outlive the proxy; the destructor still uses localParameters.
    juce::AudioProcessorValueTreeState* localParameters;
    juce::ValueTree notesTree;
    juce::ValueTree privateParamTree;
    LocalProcessor* owner;
    Pair& pair;

    JUCE_DECLARE_NON_COPYABLE (RemoteProcessor)
};
