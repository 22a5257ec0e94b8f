#pragma once

#include "ChannelSide.h"
#include "button_container.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ctrcon
{
    // The centre column: holds the buttons, makes the blind test's random side pick and passes the
    // column's requests on to the main panel, which alone reaches both strips.
    class CentreConsole : public juce::Component
    {
    public:
        explicit CentreConsole (LocalProcessor& processor);
        ~CentreConsole() override;

        void resized() override;

        std::function<void()> onForceXor;
        std::function<void (ChannelSide&)> onHide;
        std::function<void()> onReveal;

        btncont::ButtonContainer buttonContainer;

    private:
        void pickRandomSide();
        void endPick();

        bool shuffled = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CentreConsole)
    };
}
