#pragma once

#include "ChannelSide.h"
#include "ParameterBinding.h"
#include "meter.h"

#include "../core/remote.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace chcont
{
    // The user's view of one channel: gain trim, level meters with a readout of channel 0, mute,
    // track name and notes. It shows and drives its channel only through the shown processor.
    //
    // Enabled only in the primary's window while the instance is not bypassed; a disabled strip
    // shows no level and draws Mute alike whether muted or not, which the blind test relies on.
    class ChannelContainer : public juce::Component,
                             public juce::Timer,
                             private juce::Value::Listener
    {
    public:
        ChannelContainer (LocalProcessor& localProcessor, DummyProcessor& partnerProcessor, const ChannelSide& side);
        ~ChannelContainer() override;

        void resized() override;
        void timerCallback() override;

        void setEnabledState (bool enabled, bool updateNotes);
        void updateChannelName();

        // The partner that the strip shows is another one now, or none: its name and notes follow.
        void partnerChanged();

        // The blind test hides which side is heard: the strip stays disabled, whatever the role or
        // "bypass" do meanwhile, until the test reveals it; then the enabling rule holds again.
        void hideForBlindTest();
        void revealAfterBlindTest();

        // Enables the strip when the instance is the primary and not bypassed; while a blind test hides
        // it, only its notes follow the rule.
        void applyEnablingRule (bool primaryAndNotBypassed);

        bool isEnabledState() const noexcept { return enabledState; }

        BaseProcessor* const shownProcessor;

        juce::Slider gainSlider { juce::Slider::LinearVertical, juce::Slider::TextBoxBelow };
        std::array<Meter, 2> levelMeters;
        juce::Label levelLabel;
        juce::TextButton muteButton;
        juce::Label nameLabel;
        juce::TextEditor notesEditor;

    private:
        void valueChanged (juce::Value& value) override;

        void bindGainSlider (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID);
        void bindMuteButton (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID);
        bool isPrimaryAndNotBypassed() const;
        void updateMeterLayoutForChannelCount();

        const ChannelSide side;
        const int meterWidth = gui_const::meter_.width;
        const int meterGap = gui_const::meter_.gap;
        bool enabledState = true;
        bool hiddenByBlindTest = false;
        const juce::Colour muteOnColourEnabled = juce::Colours::darkred;
        juce::Colour muteOnColourDisabled;

        // Made once the controls are set up, declared after them so that they go first.
        std::unique_ptr<ParameterBinding> gainBinding;
        std::unique_ptr<ParameterBinding> muteBinding;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelContainer)
    };
}
