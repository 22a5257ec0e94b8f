#include "meter.h"

namespace chcont
{
    Meter::~Meter() = default;

    void Meter::mouseDoubleClick (const juce::MouseEvent&)
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        // Not repainted here: the strip's next tick draws whatever level it then finds, and its
        // readout compares against this reset value.
        level = gui_const::meter_.minusInfDb;
    }

    void Meter::paint (juce::Graphics& g)
    {
        const auto w = (float) getWidth();
        const auto h = (float) getHeight();

        g.setColour (juce::Colours::white.withBrightness (0.4f));
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 5.0f);

        g.setColour (juce::Colours::white);
        g.drawRoundedRectangle (0.0f, 0.0f, w, h, 3.0f, 0.5f);

        // A channel louder than full scale still shows a full bar, never one taller than the meter.
        auto bar = (level - gui_const::meter_.minusInfDb) * h / 60.0f;

        if (h < bar)
            bar = h;

        g.fillRoundedRectangle (0.0f, h - bar, w, bar, 3.0f);
    }
}
