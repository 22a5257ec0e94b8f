/*
 * Centres a 150-pixel button column in the console and turns the column's Shuffle and Reveal into
 * a random side pick and its end, passed on through onHide and onReveal. The shuffled flag keeps a
 * repeated Shuffle or Reveal from acting twice.
 */
#include "console.h"

#include <cstdlib>
#include <ctime>

namespace ctrcon
{
    CentreConsole::CentreConsole (LocalProcessor& processor)
        : buttonContainer (processor)
    {
        addAndMakeVisible (buttonContainer);

        buttonContainer.onForceXor = [this] { onForceXor(); };
        buttonContainer.onShuffle = [this] { pickRandomSide(); };
        buttonContainer.onReveal = [this] { endPick(); };
    }

    CentreConsole::~CentreConsole() = default;

    void CentreConsole::resized()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        buttonContainer.setBounds (getWidth() / 2 - 75, 0, 150, getHeight());
    }

    void CentreConsole::pickRandomSide()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        if (shuffled)
            return;

        shuffled = true;

        // Seeded from the clock at every pick, so two picks within one second choose alike.
        std::srand ((unsigned) std::time (nullptr));
        // r is 0 or 1: 0 hides the left side and 1 the right.
        const auto r = std::rand() % 2;

        auto side = r == 0 ? ChannelSide::left : ChannelSide::right;
        onHide (side);
    }

    void CentreConsole::endPick()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        if (! shuffled)
            return;

        shuffled = false;
        onReveal();
    }
}
