#pragma once

#include "gui_const.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace chcont
{
    // The vertical level bar of one channel: -60 dB empty, 0 dB full, linear in dB.
    // Its owner writes the level and asks for the repaint; the meter has no clock of its own.
    class Meter : public juce::Component
    {
    public:
        Meter() = default;
        ~Meter() override;

        void mouseDoubleClick (const juce::MouseEvent&) override;
        void paint (juce::Graphics& g) override;

        float level = gui_const::meter_.minusInfDb;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Meter)
    };
}
