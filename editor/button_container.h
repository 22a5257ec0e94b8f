#pragma once

#include "../core/HandOff.h"
#include "../core/LifetimeGuard.h"
#include "../core/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace btncont
{
    // The centre column's buttons: Swap Mute, XOR Mute, the blind test's Shuffle+Hide / Reveal and
    // Bypass. It acts on its own instance directly and leaves the blind test to its owner.
    class ButtonContainer : public juce::Component,
                            private juce::Button::Listener,
                            private juce::AudioProcessorValueTreeState::Listener
    {
    public:
        explicit ButtonContainer (LocalProcessor& processor);
        ~ButtonContainer() override;

        void resized() override;

        std::function<void()> onForceXor;
        std::function<void()> onShuffle;
        std::function<void()> onReveal;

    private:
        void buttonClicked (juce::Button* button) override;
        void parameterChanged (const juce::String& parameterID, float newValue) override;

        void swapMute();
        void writeBypassFromButton();
        void applyBypass (float bypassValue);
        float currentBypassValue() const;

        LocalProcessor& processor;
        const int rowHeight = 48;
        const int margin = 4;

    public:
        juce::TextButton swapMuteButton;
        juce::TextButton xorMuteButton;
        juce::TextButton shuffleButton;
        juce::TextButton bypassButton;

    private:
        enum class Update { bypass };

        bool hidden = false;

        // "bypass" may change on any thread, the audio thread included; the buttons follow it on the
        // message thread, and only while this column lives. The Bypass button is bound to the
        // parameter here rather than by a framework attachment, which would post a message from
        // whatever thread changed it.
        LifetimeGuard guard;
        HandOff<Update> updates { guard, [this] (Update) { applyBypass (currentBypassValue()); } };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ButtonContainer)
    };
}
