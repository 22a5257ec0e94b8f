/*
 * Lays out the centre column's buttons in rows and wires each one to the instance. Swap Mute and
 * XOR Mute call the processor directly, while Bypass writes the "bypass" parameter through a
 * ParameterBinding. Shuffle+Hide / Reveal alternates between two states and reports them through
 * onShuffle and onReveal, turning XOR Mute on first when it is off. While bypassed, the other
 * three buttons are disabled.
 */
#include "button_container.h"

namespace btncont
{
    ButtonContainer::ButtonContainer (LocalProcessor& processorToUse)
        : processor (processorToUse)
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        swapMuteButton.setButtonText ("Swap\nMute");
        swapMuteButton.onClick = [this] { swapMute(); };
        addAndMakeVisible (swapMuteButton);

        xorMuteButton.setButtonText ("XOR Mute");
        xorMuteButton.setClickingTogglesState (true);
        xorMuteButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::darkgreen);
        // Starts from the processor's state without notification, so opening the window runs no
        // onClick.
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
        addAndMakeVisible (bypassButton);

        // Each click is one complete gesture.
        bypassBinding = std::make_unique<ParameterBinding> (processor.getParameterTree(), "bypass",
                                                            [this] (float bypassValue) { applyBypass (bypassValue); });
        // The toggle has already flipped when onClick runs, so its new state is what gets written.
        bypassButton.onClick = [this] { bypassBinding->write (bypassButton.getToggleState() ? 1.0f : 0.0f); };
    }

    ButtonContainer::~ButtonContainer() = default;

    void ButtonContainer::resized()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        auto area = getLocalBounds();

        // Takes the next row off the top of what is left; a null button leaves the row empty. Each
        // button is inset by margin on every side, never to a negative size.
        auto placeInRow = [this, &area] (juce::Component* button, int height)
        {
            const auto row = area.removeFromTop (height);

            if (button != nullptr)
                button->setBounds (margin, row.getY() + margin, juce::jmax (0, row.getWidth() - 2 * margin), juce::jmax (0, row.getHeight() - 2 * margin));
        };

        // Half a row, three buttons, an empty row, then Bypass: with 48-pixel rows, Bypass's row
        // runs from y 216 to 264 and the button from 220 to 260.
        placeInRow (nullptr, rowHeight / 2);
        placeInRow (&swapMuteButton, rowHeight);
        placeInRow (&xorMuteButton, rowHeight);
        placeInRow (&shuffleButton, rowHeight);
        placeInRow (nullptr, rowHeight);
        placeInRow (&bypassButton, rowHeight);
    }

    void ButtonContainer::swapMute()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        // The posted click switches exclusive mute on only after this write: the write itself
        // flips "mutedL" alone.
        if (! xorMuteButton.getToggleState())
            xorMuteButton.triggerClick();

        processor.toggleMute (! processor.isMuted());
    }

    void ButtonContainer::buttonClicked (juce::Button* button)
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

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

        // Starting the test turns XOR Mute on through a real click, so the processor follows, and
        // then tells the owner through onForceXor.
        if (! xorMuteButton.getToggleState())
        {
            xorMuteButton.triggerClick();
            onForceXor();
        }

        hidden = true;
        onShuffle();
    }

    void ButtonContainer::applyBypass (float bypassValue)
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        const auto bypassed = bypassValue > 0.5f;

        // Without notification, so showing the parameter's value never runs onClick and writes it
        // back.
        bypassButton.setToggleState (bypassed, juce::dontSendNotification);
        bypassButton.setButtonText (bypassed ? "Bypassed" : "Bypass");

        for (auto* button : { &swapMuteButton, &xorMuteButton, &shuffleButton })
            button->setEnabled (! bypassed);
    }
}
