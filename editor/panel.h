#pragma once

#include "ChannelSide.h"
#include "container.h"

#include "../core/HandOff.h"
#include "../core/LifetimeGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace chpanel
{
    // One side column of the main area: holds a channel strip of fixed size at its inner edge,
    // next to the centre console, and keeps the strip in step with "bypass".
    class ChannelPanel : public juce::Component,
                         private juce::AudioProcessorValueTreeState::Listener
    {
    public:
        ChannelPanel (LocalProcessor& localProcessor, DummyProcessor& partnerProcessor, const ChannelSide& side);
        ~ChannelPanel() override;

        void resized() override;

        ChannelSide side;
        LocalProcessor& localProcessor;
        chcont::ChannelContainer channelContainer;

    private:
        void parameterChanged (const juce::String& parameterID, float newValue) override;
        void applyBypass (float bypassValue);
        float currentBypassValue() const;

        enum class Update { bypass };

        // "bypass" may change on any thread; the strip follows it on the message thread, and only
        // while this panel lives.
        LifetimeGuard guard;
        HandOff<Update> updates { guard, [this] (Update) { applyBypass (currentBypassValue()); } };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelPanel)
    };
}
