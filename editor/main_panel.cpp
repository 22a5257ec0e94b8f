/*
 * Lays out the main area in three columns and turns the centre console's three callbacks into
 * actions on the processors that the left and right strips show. The exclusive-mute request leaves
 * the two sides' mute states different. The hide request locks both strips and leaves only the
 * picked side audible. The reveal request hands both strips back to their usual enabling rule. All
 * of this runs on the message thread.
 */
#include "main_panel.h"

namespace qopanel
{
    MainPanel::MainPanel (LocalProcessor& processor, DummyProcessor& partnerProcessor)
        : centreConsole (processor),
          leftChannelPanel (processor, partnerProcessor, ChannelSide::left),
          rightChannelPanel (processor, partnerProcessor, ChannelSide::right)
    {
        // The callbacks capture this, and the console that stores them is a member of this panel,
        // so they cannot outlive it.
        centreConsole.onForceXor = [this] { makeMutesDiffer(); };
        centreConsole.onHide = [this] (ChannelSide& side) { hide (side); };
        centreConsole.onReveal = [this] { reveal(); };

        addAndMakeVisible (leftChannelPanel);
        addAndMakeVisible (centreConsole);
        addAndMakeVisible (rightChannelPanel);
    }

    MainPanel::~MainPanel() = default;

    void MainPanel::resized()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        const auto w = getWidth();
        const auto h = getHeight();
        const auto third = w / 3;

        leftChannelPanel.setBounds (0, 0, third, h);
        centreConsole.setBounds (third, 0, third, h);
        // The right column takes the remainder of the division, so no pixel is left over: a width
        // of 550 gives columns of 183, 183 and 184.
        rightChannelPanel.setBounds (2 * third, 0, w - 2 * third, h);
    }

    void MainPanel::makeMutesDiffer()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        // Equal states are split by flipping the right side; states that already differ are both flipped.
        const auto a = leftProcessor().isMuted();
        const auto b = rightProcessor().isMuted();

        rightProcessor().toggleMute (! rightProcessor().isMuted());

        // a and b were read before the right side flipped, so this compares the original states.
        // For example, left muted and right unmuted becomes left unmuted and right muted.
        if (a != b)
            leftProcessor().toggleMute (! leftProcessor().isMuted());
    }

    void MainPanel::hide (ChannelSide side)
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        // Disabled strips show no level and draw Mute alike on both sides; the notes stay usable.
        leftChannelPanel.channelContainer.hideForBlindTest();
        rightChannelPanel.channelContainer.hideForBlindTest();

        // The picked side stays audible.
        leftProcessor().toggleMute (side == ChannelSide::right);
        // Each call passes the state it wants, as makeMutesDiffer does. Picking left passes false
        // to left and true to right, whatever their states were before.
        rightProcessor().toggleMute (side == ChannelSide::left);
    }

    void MainPanel::reveal()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        leftChannelPanel.channelContainer.revealAfterBlindTest();
        rightChannelPanel.channelContainer.revealAfterBlindTest();
    }
}
