#include "button_container.h"

namespace btncont
{
    ButtonContainer::ButtonContainer (LocalProcessor& processorToUse)
        : processor (processorToUse)
    {
        swapMuteButton.setButtonText ("Swap\nMute");
        swapMuteButton.onClick = [this] { swapMute(); };
        addAndMakeVisible (swapMuteButton);

        xorMuteButton.setButtonText ("XOR Mute");
        xorMuteButton.setClickingTogglesState (true);
        xorMuteButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::darkgreen);
        xorMuteButton.setToggleState (processor.isXORMuteOn(), juce::dontSendNotification);
        xorMuteButton.onClick = [this] { processor.toggleXORMute(); };
        addAndMakeVisible (xorMuteButton);

        // On and off look alike: the button's state only mirrors whether the blind test runs.
        shuffleButton.setButtonText ("Shuffle+Hide");
        shuffleButton.setClickingTogglesState (true);
        shuffleButton.setToggleState (true, juce::dontSendNotification);
        shuffleButton.setColour (juce::TextButton::buttonOnColourId, shuffleButton.findColour (juce::TextButton::buttonColourId, false));
        shuffleButton.addListener (this);
        addAndMakeVisible (shuffleButton);

        bypassButton.setButtonText ("Bypass");
        bypassButton.setClickingTogglesState (true);
        bypassButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::darkred);
        bypassButton.onClick = [this] { writeBypassFromButton(); };
        addAndMakeVisible (bypassButton);

        processor.getParameterTree().addParameterListener ("bypass", this);
        applyBypass (currentBypassValue());
    }

    ButtonContainer::~ButtonContainer()
    {
        // The framework waits for a listener call that is running; after this no new one starts,
        // and revoking drops the hand-offs still queued.
        processor.getParameterTree().removeParameterListener ("bypass", this);
        guard.revoke();
    }

    void ButtonContainer::resized()
    {
        auto area = getLocalBounds();

        auto placeInRow = [this, &area] (juce::Component* button, int height)
        {
            const auto row = area.removeFromTop (height);

            if (button != nullptr)
                button->setBounds (margin, row.getY() + margin, juce::jmax (0, row.getWidth() - 2 * margin), juce::jmax (0, row.getHeight() - 2 * margin));
        };

        placeInRow (nullptr, rowHeight / 2);
        placeInRow (&swapMuteButton, rowHeight);
        placeInRow (&xorMuteButton, rowHeight);
        placeInRow (&shuffleButton, rowHeight);
        placeInRow (nullptr, rowHeight);
        placeInRow (&bypassButton, rowHeight);
    }

    void ButtonContainer::swapMute()
    {
        // The posted click switches exclusive mute on only after this write: the write itself
        // flips "mutedL" alone.
        if (! xorMuteButton.getToggleState())
            xorMuteButton.triggerClick();

        processor.toggleMute (! processor.isMuted());
    }

    void ButtonContainer::buttonClicked (juce::Button* button)
    {
        if (button != &shuffleButton)
            return;

        if (hidden)
        {
            shuffleButton.setButtonText ("Shuffle+Hide");
            shuffleButton.setToggleState (true, juce::sendNotification);
            hidden = false;
            onReveal();
            return;
        }

        shuffleButton.setButtonText ("Reveal");
        shuffleButton.setToggleState (false, juce::sendNotification);

        if (! xorMuteButton.getToggleState())
        {
            xorMuteButton.triggerClick();
            onForceXor();
        }

        hidden = true;
        onShuffle();
    }

    float ButtonContainer::currentBypassValue() const
    {
        return processor.getParameterTree().getRawParameterValue ("bypass")->load();
    }

    // A click is one complete gesture for the host, as any control of a parameter makes it.
    void ButtonContainer::writeBypassFromButton()
    {
        auto* bypass = processor.getParameterTree().getParameter ("bypass");
        const auto value = bypassButton.getToggleState() ? 1.0f : 0.0f;

        if (bypass->getValue() == value)
            return;

        bypass->beginChangeGesture();
        bypass->setValueNotifyingHost (value);
        bypass->endChangeGesture();
    }

    void ButtonContainer::parameterChanged (const juce::String& parameterID, float)
    {
        if (parameterID != "bypass")
            return;

        // Applied with the value current when it runs, so that a hand-off overtaken by a later
        // change on the message thread cannot leave the column showing a stale state.
        updates.runHereOrAsk (Update::bypass);
    }

    void ButtonContainer::applyBypass (float bypassValue)
    {
        const auto bypassed = bypassValue > 0.5f;

        bypassButton.setToggleState (bypassed, juce::dontSendNotification);
        bypassButton.setButtonText (bypassed ? "Bypassed" : "Bypass");

        for (auto* button : { &swapMuteButton, &xorMuteButton, &shuffleButton })
            button->setEnabled (! bypassed);
    }
}
