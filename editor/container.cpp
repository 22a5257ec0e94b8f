#include "container.h"

#include "../core/JuceCompat.h"

#include <cmath>

namespace chcont
{
    namespace
    {
        const juce::String minusInfinityText { juce::CharPointer_UTF8 ("-\xe2\x88\x9e dB") };
        const juce::String unknownLevelText { "?? dB" };

        BaseProcessor* shownProcessorFor (LocalProcessor& localProcessor, DummyProcessor& partnerProcessor, ChannelSide side)
        {
            if (side == ChannelSide::left)
                return &localProcessor;

            return &partnerProcessor;
        }

        // The slider reads and writes text as the host shows the parameter.
        void convertTextAsTheParameterDoes (juce::Slider& slider, const juce::RangedAudioParameter& parameter)
        {
            slider.valueFromTextFunction = [&parameter] (const juce::String& text)
            {
                return (double) parameter.convertFrom0to1 (parameter.getValueForText (text));
            };

            slider.textFromValueFunction = [&parameter] (double value)
            {
                return parameter.getText (parameter.convertTo0to1 ((float) value), 0);
            };
        }

        // Text typed into the slider's box can read as a value that is not a number ("nan"), which would
        // become the slider's value and be handed on to the parameter. The slider keeps its value
        // instead; the parameter keeps its own anyway.
        void keepSliderValueWhenNotANumber (juce::Slider& slider, const juce::RangedAudioParameter& parameter)
        {
            // Snapped as the parameter snaps, in its own float arithmetic.
            const auto shown = parameter.getNormalisableRange();

            juce::NormalisableRange<double> guarded (shown.start, shown.end, nullptr, nullptr,
                                                     [&slider, shown] (double, double, double value)
                                                     {
                                                         if (std::isnan (value))
                                                             return slider.getValue();

                                                         return (double) shown.snapToLegalValue ((float) value);
                                                     });
            guarded.interval = shown.interval;
            guarded.skew = shown.skew;
            guarded.symmetricSkew = shown.symmetricSkew;

            slider.setNormalisableRange (guarded);
        }

        // Rounded to the nearest whole dB, halves away from zero.
        juce::String readoutText (float levelDb)
        {
            return juce::String (std::lround (levelDb)) + " dB";
        }
    }

    ChannelContainer::ChannelContainer (LocalProcessor& localProcessor, DummyProcessor& partnerProcessor, const ChannelSide& sideToShow)
        : shownProcessor (shownProcessorFor (localProcessor, partnerProcessor, sideToShow)),
          side (sideToShow)
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        const auto isLeft = side == ChannelSide::left;
        auto& parameters = shownProcessor->getParameterTree();
        const juce::String gainID = isLeft ? "gainL" : "gainR";
        const juce::String muteID = isLeft ? "mutedL" : "mutedR";

        convertTextAsTheParameterDoes (gainSlider, *parameters.getParameter (gainID));
        keepSliderValueWhenNotANumber (gainSlider, *parameters.getParameter (gainID));
        bindGainSlider (parameters, gainID);

        gainSlider.setNumDecimalPlacesToDisplay (2);
        gainSlider.setDoubleClickReturnValue (true, 0.0);
        gainSlider.setTextValueSuffix (" dB");

        addAndMakeVisible (gainSlider);
        addAndMakeVisible (levelMeters[0]);
        addChildComponent (levelMeters[1]);
        levelMeters[1].setVisible (shownProcessor->getNumChannels() == 2);

        levelLabel.setText (minusInfinityText, juce::dontSendNotification);
        levelLabel.setJustificationType (juce::Justification::centred);
        levelLabel.setEditable (false, false);
        addAndMakeVisible (levelLabel);

        muteButton.setButtonText ("Mute");
        muteButton.setClickingTogglesState (true);
        muteButton.setColour (juce::TextButton::buttonOnColourId, muteOnColourEnabled);
        muteButton.setToggleState (shownProcessor->isMuted(), juce::dontSendNotification);
        addAndMakeVisible (muteButton);

        bindMuteButton (parameters, muteID);

        muteOnColourDisabled = muteButton.findColour (juce::TextButton::buttonColourId, false);

        updateChannelName();
        nameLabel.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (nameLabel);

        const auto maxNotesLength = gui_const::channelPanel_.maxNotesLength;
        notesEditor.setMultiLine (true, true);
        notesEditor.setReturnKeyStartsNewLine (true);
        notesEditor.setTextToShowWhenEmpty ("Notes (max " + juce::String (maxNotesLength) + " chars)", juce::Colours::grey);
        notesEditor.setInputFilter (new juce::TextEditor::LengthAndCharacterRestriction (maxNotesLength, {}), true);
        notesEditor.setText (shownProcessor->getTrackNotes(), true);
        notesEditor.onTextChange = [this] { shownProcessor->updateTrackNotes (notesEditor.getText()); };
        addAndMakeVisible (notesEditor);

        startTimer (41);
        shownProcessor->getInstanceRole().addListener (this);

        setEnabledState (isPrimaryAndNotBypassed(), true);
    }

    ChannelContainer::~ChannelContainer()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        stopTimer();
        shownProcessor->getInstanceRole().removeListener (this);
    }

    // The slider's steps while dragged are one gesture, and so is a value typed into its box or a
    // double-click back to 0 dB, which the slider reports as a drag of their own.
    void ChannelContainer::bindGainSlider (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID)
    {
        gainBinding = std::make_unique<ParameterBinding> (parameters, parameterID, [this] (float gainDb)
        {
            gainSlider.setValue (gainDb, juce::sendNotificationSync);
        });

        gainSlider.onDragStart = [this] { gainBinding->beginGesture(); };
        gainSlider.onValueChange = [this] { gainBinding->write ((float) gainSlider.getValue()); };
        gainSlider.onDragEnd = [this] { gainBinding->endGesture(); };
    }

    // Each click is one complete gesture.
    void ChannelContainer::bindMuteButton (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID)
    {
        muteBinding = std::make_unique<ParameterBinding> (parameters, parameterID, [this] (float muted)
        {
            muteButton.setToggleState (muted >= 0.5f, juce::sendNotificationSync);
        });

        muteButton.onClick = [this] { muteBinding->write (muteButton.getToggleState() ? 1.0f : 0.0f); };
    }

    bool ChannelContainer::isPrimaryAndNotBypassed() const
    {
        if ((int) shownProcessor->getInstanceRole().getValue() != (int) InstanceRole::primary)
            return false;

        return ! shownProcessor->isBypassed();
    }

    //==============================================================================
    void ChannelContainer::resized()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        const auto iw = juce::jmax (getWidth() - 8, 0);
        const auto ih = juce::jmax (getHeight() - 8, 0);
        const auto top = (2 * ih) / 5;

        // The meters face the centre console on both sides.
        const auto half = iw / 2;
        const auto mw = iw - half;
        const auto isLeft = side == ChannelSide::left;
        const auto areaX = isLeft ? 4 + half : 4;

        gainSlider.setBounds (isLeft ? 4 : 4 + mw, 4, half, top);

        const auto meterHeight = top - 20;

        if (shownProcessor->getNumChannels() == 2)
        {
            const auto cx = areaX + mw - mw / 2;
            levelMeters[0].setBounds (cx - meterWidth - meterGap / 2, 4, meterWidth, meterHeight);
            levelMeters[1].setBounds (cx + meterGap / 2, 4, meterWidth, meterHeight);
        }
        else
        {
            levelMeters[0].setBounds (areaX + (mw - meterWidth) / 2, 4, meterWidth, meterHeight);
        }

        levelLabel.setBounds (areaX, top - 16, mw, 20);

        const auto rest = ih - top;
        const auto r3 = rest / 3;
        const auto r2 = (rest - r3) / 2;

        muteButton.setBounds (8, top + 8, iw - 8, r3 - 8);
        nameLabel.setBounds (4, top + r3 + 4, iw, r2);
        notesEditor.setBounds (4, top + r3 + r2 + 4, iw, rest - r3 - r2);
    }

    //==============================================================================
    void ChannelContainer::setEnabledState (bool enabled, bool updateNotes)
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        enabledState = enabled;

        // The blind test's hiding (neither flag) leaves the notes usable and untouched.
        if (enabled || updateNotes)
        {
            notesEditor.setEnabled (enabled);

            if (enabled && updateNotes)
                notesEditor.setText (shownProcessor->getTrackNotes(), true);
        }

        for (auto& meter : levelMeters)
            meter.setEnabled (enabled);

        gainSlider.setEnabled (enabled);
        levelLabel.setEnabled (enabled);

        // Disabled, the on-colour is the normal colour, so muted and unmuted look alike.
        muteButton.setColour (juce::TextButton::buttonOnColourId, enabled ? muteOnColourEnabled : muteOnColourDisabled);
        muteButton.setEnabled (enabled);

        if (! enabled)
        {
            for (auto& meter : levelMeters)
                meter.level = gui_const::meter_.minusInfDb;

            levelLabel.setText (unknownLevelText, juce::dontSendNotification);
        }

        for (auto& meter : levelMeters)
            meter.repaint();

        if (enabled)
        {
            muteButton.setToggleState (shownProcessor->isMuted(), juce::dontSendNotification);
            levelLabel.setText (minusInfinityText, juce::dontSendNotification);
            updateChannelName();
        }
    }

    void ChannelContainer::hideForBlindTest()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        hiddenByBlindTest = true;
        setEnabledState (false, false);
    }

    void ChannelContainer::revealAfterBlindTest()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        // A window that lost the primary role during the test stays read-only.
        hiddenByBlindTest = false;
        setEnabledState (isPrimaryAndNotBypassed(), false);
    }

    void ChannelContainer::applyEnablingRule (bool primaryAndNotBypassed)
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        // While hidden, the strip keeps its hidden look; only the notes, which hiding leaves usable,
        // follow the role, so that a secondary's window cannot write the partner's notes.
        if (hiddenByBlindTest)
            notesEditor.setEnabled (primaryAndNotBypassed);
        else
            setEnabledState (primaryAndNotBypassed, true);
    }

    void ChannelContainer::updateChannelName()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        const auto properties = shownProcessor->getTrackProperties();

        // A track without a name keeps the name shown, but not the waiting text, which only an
        // unlinked partner gives: a linked partner in a host that names no tracks waits for nothing.
        if (juce_compat::hasName (properties))
            nameLabel.setText (juce_compat::nameOf (properties), juce::dontSendNotification);
        else if (nameLabel.getText() == gui_const::channelPanel_.waitingText)
            nameLabel.setText ({}, juce::dontSendNotification);
    }

    void ChannelContainer::partnerChanged()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        updateChannelName();

        // Without telling the processor: the notes are the partner's as it has them.
        notesEditor.setText (shownProcessor->getTrackNotes(), false);
    }

    //==============================================================================
    void ChannelContainer::timerCallback()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        updateMeterLayoutForChannelCount();

        if (! enabledState)
            return;

        auto& meter0 = levelMeters[0];
        const auto x = shownProcessor->getRMSValue (0);

        // Meter 0 still holds the previous tick's level: the readout follows a rising level and
        // keeps the last rising value while the level falls or holds.
        if (x > meter0.level)
            levelLabel.setText (readoutText (x), juce::dontSendNotification);

        meter0.level = x;
        meter0.repaint();

        if (shownProcessor->getNumChannels() == 2)
        {
            levelMeters[1].level = shownProcessor->getRMSValue (1);
            levelMeters[1].repaint();
        }
    }

    void ChannelContainer::updateMeterLayoutForChannelCount()
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        // A track can turn out mono or stereo only once audio runs, after the window opened:
        // the strip then follows it with one centred meter or two.
        const auto stereo = shownProcessor->getNumChannels() == 2;

        if (levelMeters[1].isVisible() == stereo)
            return;

        levelMeters[1].setVisible (stereo);
        resized();
    }

    void ChannelContainer::valueChanged (juce::Value& value)
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        if (value.refersToSameSourceAs (shownProcessor->getInstanceRole()))
            applyEnablingRule (isPrimaryAndNotBypassed());
    }
}
