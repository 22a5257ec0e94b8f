#pragma once

#include "ParameterBinding.h"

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
                            private juce::Button::Listener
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

        void swapMute();
        void applyBypass (float bypassValue);

        LocalProcessor& processor;
        const int rowHeight = 48;
        const int margin = 4;

    public:
        juce::TextButton swapMuteButton;
        juce::TextButton xorMuteButton;
        juce::TextButton shuffleButton;
        juce::TextButton bypassButton;

    private:
        bool hidden = false;

        // Made once the buttons are set up, declared after them so that it goes first.
        std::unique_ptr<ParameterBinding> bypassBinding;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ButtonContainer)
    };
}
