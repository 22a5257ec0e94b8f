#include "panel.h"

namespace chpanel
{
    ChannelPanel::ChannelPanel (LocalProcessor& processor, DummyProcessor& partnerProcessor, const ChannelSide& sideToShow)
        : localProcessor (processor),
          channelContainer (processor, partnerProcessor, sideToShow)
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        side = sideToShow;
        addAndMakeVisible (channelContainer);
        localProcessor.getParameterTree().addParameterListener ("bypass", this);

        // A disabled component disables all its children, the track name included, which the
        // strip's own enabled state never touches.
        channelContainer.setEnabled (currentBypassValue() < 0.5f);
    }

    ChannelPanel::~ChannelPanel()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        // The framework waits for a listener call that is running; after this no new one starts,
        // and revoking drops the hand-offs still queued.
        localProcessor.getParameterTree().removeParameterListener ("bypass", this);
        guard.revoke();
    }

    void ChannelPanel::resized()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        constexpr int stripWidth = 183;
        constexpr int stripHeight = 300;

        const auto x = side == ChannelSide::left ? getWidth() - stripWidth : 0;
        channelContainer.setBounds (x, 0, stripWidth, stripHeight);
    }

    float ChannelPanel::currentBypassValue() const
    {
        return localProcessor.getParameterTree().getRawParameterValue ("bypass")->load();
    }

    void ChannelPanel::parameterChanged (const juce::String& parameterID, float)
    {
        if (parameterID != "bypass")
            return;

        // Applied with the value current when it runs, so that a hand-off overtaken by a later
        // change on the message thread cannot leave the strip showing a stale state.
        updates.runHereOrAsk (Update::bypass);
    }

    void ChannelPanel::applyBypass (float bypassValue)
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        const auto bypassOff = bypassValue < 0.5f;
        const auto isPrimary = (int) localProcessor.getInstanceRole().getValue() == (int) InstanceRole::primary;

        channelContainer.setEnabled (bypassOff);
        channelContainer.applyEnablingRule (bypassOff && isPrimary);
    }
}
