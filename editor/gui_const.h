#pragma once

#include <juce_core/juce_core.h>

// Constants shared by the editor's panels and the core's partner proxy.
namespace gui_const
{
    struct channelPanel
    {
        int maxNotesLength;
        juce::String waitingText;
    };

    struct meter
    {
        float minusInfDb;
        int width;
        int gap;
    };

    inline const channelPanel channelPanel_ { 1000, "Waiting for remote instance..." };

    inline constexpr meter meter_ { -60.0f, 30, 2 };
}
