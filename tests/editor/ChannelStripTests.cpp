/*
 * Checks the channel strip on each side of the console: its mirrored layout, meters that follow
 * one or two channels, when it looks enabled, the level readout, the gain slider, the track name
 * and the notes editor. Strips are built on a test instance's processor, with either the
 * instance's own proxy or a scripted channel. The test sets that channel's levels, channel count,
 * role, name and notes directly. The strip polls in timerCallback, so tests call it by hand to
 * advance one tick and then read labels and meter levels. Two helpers define the enabled and
 * disabled looks once, and the role and bypass combinations are checked against them.
 */
#include "EditorTestSupport.h"

using juce::Rectangle;

namespace
{
    // This is the readout shown before any level above silence has arrived and again right after
    // re-enabling. It is built from UTF-8 bytes so the comparison does not depend on the source
    // file's encoding.
    const juce::String minusInfinity { juce::CharPointer_UTF8 ("-\xe2\x88\x9e dB") };

    // A strip of the partner side showing a scripted channel, at the fixed strip size.
    struct ScriptedStrip
    {
        // The members host, channel and strip are declared and so constructed in that order. The
        // strip's constructor takes the first two, so they must stay declared above it. The strip
        // shows the right side at the fixed 183 by 300 size.
        explicit ScriptedStrip (int role = (int) InstanceRole::primary)
            : channel (role), strip (host.processor(), channel, ChannelSide::right)
        {
            strip.setSize (183, 300);
        }

        // Runs one tick with a new level on the first channel and returns what the readout then
        // shows.
        juce::String readoutAfter (float level)
        {
            channel.levels[0] = level;
            strip.timerCallback();
            return strip.levelLabel.getText();
        }

        testhost::PluginInstance host;
        edtest::ScriptedChannel channel;
        chcont::ChannelContainer strip;
    };

    // The notes editor is left out here because a hidden strip keeps it enabled. Callers that
    // expect it disabled check it themselves.
    void expectDisabledLook (chcont::ChannelContainer& strip)
    {
        EXPECT_FALSE (strip.isEnabledState());
        EXPECT_EQ (strip.levelLabel.getText(), "?? dB");
        EXPECT_EQ (strip.levelMeters[0].level, -60.0f);
        EXPECT_EQ (strip.levelMeters[1].level, -60.0f);
        EXPECT_EQ (strip.muteButton.findColour (juce::TextButton::buttonOnColourId),
                   strip.muteButton.findColour (juce::TextButton::buttonColourId))
            << "muted and unmuted must look alike";
        EXPECT_FALSE (strip.muteButton.isEnabled());
        EXPECT_FALSE (strip.gainSlider.isEnabled());
        EXPECT_FALSE (strip.levelMeters[0].isEnabled());
        EXPECT_FALSE (strip.levelLabel.isEnabled());
    }

    // The readout here is the reset value, so this look is checked right after enabling, before
    // any tick feeds a level.
    void expectEnabledLook (chcont::ChannelContainer& strip)
    {
        EXPECT_TRUE (strip.isEnabledState());
        EXPECT_EQ (strip.levelLabel.getText(), minusInfinity);
        EXPECT_EQ (strip.muteButton.findColour (juce::TextButton::buttonOnColourId), juce::Colours::darkred);
        EXPECT_TRUE (strip.muteButton.isEnabled());
        EXPECT_TRUE (strip.gainSlider.isEnabled());
        EXPECT_TRUE (strip.notesEditor.isEnabled());
    }
}

using ChannelStrip = testhost::RegistryTest;

//==============================================================================
// Layout

TEST_F (ChannelStrip, BoundsAtTheFixedSizeFaceTheConsoleOnBothSides)
{
    struct Case
    {
        ChannelSide side;
        Rectangle<int> slider, meter0, meter1, readout;
    };

    // The left strip puts the slider at its outer left edge with the meters beside it, and the
    // right strip mirrors x about the 183 width. For example, left meter 0 spans 104 to 134, and
    // 183 - 134 = 49 is right meter 1's x. The readout sits under the meters at y 100, where the
    // 96-tall meters end.
    const Case cases[] = {
        { ChannelSide::left,  { 4, 4, 87, 116 },  { 104, 4, 30, 96 }, { 136, 4, 30, 96 }, { 91, 100, 88, 20 } },
        { ChannelSide::right, { 92, 4, 87, 116 }, { 17, 4, 30, 96 },  { 49, 4, 30, 96 },  { 4, 100, 88, 20 } },
    };

    testhost::PluginInstance instance;

    for (const auto& c : cases)
    {
        chcont::ChannelContainer strip (instance.processor(), instance.proxy(), c.side);
        strip.setSize (183, 300);
        SCOPED_TRACE ((int) c.side);

        EXPECT_EQ (strip.gainSlider.getBounds(), c.slider);
        EXPECT_EQ (strip.levelMeters[0].getBounds(), c.meter0);
        EXPECT_EQ (strip.levelMeters[1].getBounds(), c.meter1);
        EXPECT_TRUE (strip.levelMeters[1].isVisible());
        EXPECT_EQ (strip.levelLabel.getBounds(), c.readout);
        // Mute, name and notes are placed the same on both sides. Name and notes split 178 to 296
        // into two rows of 59, leaving a margin of 4 at 300.
        EXPECT_EQ (strip.muteButton.getBounds(), Rectangle<int> (8, 124, 167, 50));
        EXPECT_EQ (strip.nameLabel.getBounds(), Rectangle<int> (4, 178, 175, 59));
        EXPECT_EQ (strip.notesEditor.getBounds(), Rectangle<int> (4, 237, 175, 59));
    }
}

TEST_F (ChannelStrip, OneChannelGivesOneCentredMeter)
{
    // The left strip of an instance that has run as mono before its window opened.
    testhost::PluginInstance mono (juce::AudioChannelSet::mono());
    mono.prepare();
    auto block = testhost::sineBlock (1, 256, 0.5f);
    mono.render (block);
    ASSERT_EQ (mono.processor().getNumChannels(), 1);

    chcont::ChannelContainer left (mono.processor(), mono.proxy(), ChannelSide::left);
    left.setSize (183, 300);
    // A single meter is centred on the pair's span. The left meters cover 104 to 166, centre 135,
    // so the lone meter starts at 135 - 15 = 120.
    EXPECT_EQ (left.levelMeters[0].getBounds(), Rectangle<int> (120, 4, 30, 96));
    EXPECT_FALSE (left.levelMeters[1].isVisible());

    // The partner proxy always reports two channels; a one-channel partner is scripted.
    edtest::ScriptedChannel oneChannel;
    oneChannel.channels = 1;
    chcont::ChannelContainer right (mono.processor(), oneChannel, ChannelSide::right);
    right.setSize (183, 300);
    // The same rule on the right: 17 to 79 centres at 48, giving x 33.
    EXPECT_EQ (right.levelMeters[0].getBounds(), Rectangle<int> (33, 4, 30, 96));
    EXPECT_FALSE (right.levelMeters[1].isVisible());
}

TEST_F (ChannelStrip, FollowsAChannelCountThatChangesWhileOpen)
{
    ScriptedStrip s;
    auto& meters = s.strip.levelMeters;

    // The channel count is read on each tick, so a change shows after the next timerCallback with
    // no resize from the test.
    s.channel.channels = 1;
    s.channel.levels[1] = -20.0f;
    s.strip.timerCallback();
    EXPECT_FALSE (meters[1].isVisible());
    EXPECT_EQ (meters[0].getBounds(), Rectangle<int> (33, 4, 30, 96));
    EXPECT_EQ (meters[1].level, -60.0f) << "a hidden meter is not fed";

    s.channel.channels = 2;
    s.strip.timerCallback();
    EXPECT_TRUE (meters[1].isVisible());
    EXPECT_EQ (meters[0].getBounds(), Rectangle<int> (17, 4, 30, 96));
    EXPECT_EQ (meters[1].getBounds(), Rectangle<int> (49, 4, 30, 96));
    // Meter 1 is fed on the same tick it reappears, with the level set while it was hidden.
    EXPECT_EQ (meters[1].level, -20.0f);
}

//==============================================================================
// Enabled only in the primary's window while not bypassed

TEST_F (ChannelStrip, EnabledOnlyForPrimaryNotBypassed)
{
    struct Case { int role; bool bypassed; bool enabled; };

    // Only role 0, the primary, looks enabled, and only when not bypassed. Roles 1 and 2 look
    // disabled whatever the bypass.
    const Case cases[] = {
        { 0, false, true },
        { 0, true,  false },
        { 1, false, false },
        { 1, true,  false },
        { 2, false, false },
        { 2, true,  false },
    };

    for (const auto& c : cases)
    {
        testhost::PluginInstance instance;
        instance.setTrackName ("Drums");
        instance.automate ("bypass", c.bypassed ? 1.0f : 0.0f);
        // The role is written through the reference the getter returns, before the panel is built.
        instance.processor().getInstanceRole() = c.role;
        testhost::settle();

        for (auto side : { ChannelSide::left, ChannelSide::right })
        {
            chpanel::ChannelPanel panel (instance.processor(), instance.proxy(), side);
            auto& strip = panel.channelContainer;
            SCOPED_TRACE ("role " + juce::String (c.role) + (c.bypassed ? ", bypassed" : "") + ", side " + juce::String ((int) side));

            // isEnabled is JUCE's component flag, while isEnabledState is the strip's look, which
            // also weighs the role. For an unbypassed role 1 the first is true and the second
            // false.
            EXPECT_EQ (strip.isEnabled(), ! c.bypassed) << "the component flag follows bypass alone";

            if (c.enabled)
            {
                expectEnabledLook (strip);
            }
            else
            {
                expectDisabledLook (strip);
                // Notes are checked separately here because expectDisabledLook leaves them out.
                EXPECT_FALSE (strip.notesEditor.isEnabled());
            }

            // With no partner, the right side keeps its waiting text.
            EXPECT_EQ (strip.nameLabel.getText(), side == ChannelSide::left ? "Drums" : "Waiting for remote instance...")
                << "the track name shows in both states";
        }
    }
}

TEST_F (ChannelStrip, RoleChangeEnablesAndReloadsWithoutWritingTheMute)
{
    // Starts as a secondary, so the strip opens with the disabled look.
    ScriptedStrip s ((int) InstanceRole::secondary);
    expectDisabledLook (s.strip);

    // What the shown channel holds by the time the role changes.
    s.channel.toggleMute (false);
    s.channel.updateTrackNotes ("kick too loud");
    auto* mutedR = s.channel.getParameterTree().getRawParameterValue ("mutedR");
    ASSERT_EQ (mutedR->load(), 1.0f);

    s.channel.setRole ((int) InstanceRole::primary);
    // The role change is waited for by pumping messages until the strip's look turns enabled.
    ASSERT_TRUE (testhost::pumpUntil ([&] { return s.strip.isEnabledState(); }));

    expectEnabledLook (s.strip);
    // Enabling reloads the button from the channel's mute state, which is off here, while "mutedR"
    // still reads 1.
    EXPECT_FALSE (s.strip.muteButton.getToggleState()) << "the button takes the channel's mute state";
    EXPECT_EQ (mutedR->load(), 1.0f) << "without writing the parameter";
    EXPECT_EQ (s.strip.notesEditor.getText(), "kick too loud");
}

TEST_F (ChannelStrip, BypassSwitchedOffOnThePrimaryEnablesBothStrips)
{
    testhost::PluginInstance instance;
    testhost::registerInstance (instance);
    // Bypass is set before the editor opens, so both strips open disabled.
    instance.setHostBypass (true);
    testhost::settle();

    auto& editor = edtest::openEditor (instance);
    auto& left = editor.mainPanel.leftChannelPanel.channelContainer;
    auto& right = editor.mainPanel.rightChannelPanel.channelContainer;

    EXPECT_FALSE (left.isEnabled());
    EXPECT_FALSE (left.nameLabel.isEnabled()) << "a bypassed window greys out the track names too";
    expectDisabledLook (left);
    expectDisabledLook (right);

    instance.setHostBypass (false);
    testhost::settle();

    // Switching bypass off re-enables the component flag, the name label and the whole look on
    // both sides of the primary.
    for (auto* strip : { &left, &right })
    {
        EXPECT_TRUE (strip->isEnabled());
        EXPECT_TRUE (strip->nameLabel.isEnabled());
        expectEnabledLook (*strip);
    }
}

//==============================================================================
// Level readout and meters

TEST_F (ChannelStrip, ReadoutFollowsRisingLevelsAndHoldsWhileFalling)
{
    // As the steps show, a level reaches the readout when it rises from the tick before. -20 and
    // -10 rise and show, and -15 falls, so -10 is held. Then -12 rises from -15 and shows,
    // although it is below the held -10.
    ScriptedStrip s;
    EXPECT_EQ (s.strip.levelLabel.getText(), minusInfinity);
    EXPECT_EQ (s.readoutAfter (-60.0f), minusInfinity) << "silence never reaches the readout";

    struct Step { float level; const char* readout; };
    const Step steps[] = { { -20.0f, "-20 dB" }, { -10.0f, "-10 dB" }, { -15.0f, "-10 dB" }, { -12.0f, "-12 dB" } };

    for (const auto& step : steps)
        EXPECT_EQ (s.readoutAfter (step.level), step.readout) << step.level;

    // The meter, unlike the readout, takes each level as it comes.
    EXPECT_EQ (s.strip.levelMeters[0].level, -12.0f);
}

TEST_F (ChannelStrip, ReadoutRoundsHalvesAwayFromZero)
{
    struct Case { float level; const char* readout; };
    // Halves round away from zero, so -12.5 gives -13. Anything within 0.4 of zero shows as 0 dB
    // with no sign. -59.5, just above the floor, still shows as -60 dB.
    const Case cases[] = { { -12.5f, "-13 dB" }, { -12.4f, "-12 dB" }, { 0.4f, "0 dB" }, { -0.4f, "0 dB" }, { 2.6f, "3 dB" }, { -59.5f, "-60 dB" } };

    for (const auto& c : cases)
    {
        // Each case uses a fresh strip, so its level rises from silence and reaches the readout.
        ScriptedStrip s;
        EXPECT_EQ (s.readoutAfter (c.level), c.readout) << c.level;
    }
}

TEST_F (ChannelStrip, MetersFollowBothChannelsOnlyWhileEnabled)
{
    ScriptedStrip s;
    s.channel.levels[0] = -24.0f;
    s.channel.levels[1] = -30.0f;
    s.strip.timerCallback();
    EXPECT_EQ (s.strip.levelMeters[0].level, -24.0f);
    EXPECT_EQ (s.strip.levelMeters[1].level, -30.0f);

    s.strip.setEnabledState (false, false);
    s.strip.timerCallback();
    EXPECT_EQ (s.strip.levelMeters[0].level, -60.0f);
    EXPECT_EQ (s.strip.levelMeters[1].level, -60.0f);
    EXPECT_EQ (s.strip.levelLabel.getText(), "?? dB");

    // Re-enabling resets the readout at once, so the next tick's -24 counts as a rise and shows.
    s.strip.setEnabledState (true, false);
    EXPECT_EQ (s.strip.levelLabel.getText(), minusInfinity);
    s.strip.timerCallback();
    EXPECT_EQ (s.strip.levelLabel.getText(), "-24 dB");
}

TEST_F (ChannelStrip, DoubleClickOnMeterZeroLetsTheNextLevelIntoTheReadout)
{
    ScriptedStrip s;
    EXPECT_EQ (s.readoutAfter (-20.0f), "-20 dB");
    EXPECT_EQ (s.readoutAfter (-30.0f), "-20 dB");

    auto& meter = s.strip.levelMeters[0];
    // Builds a two-click mouse event aimed at meter 0 and calls the handler directly, so no real
    // mouse input is needed.
    const juce::MouseEvent doubleClick (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                        &meter, &meter, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 2, false);
    meter.mouseDoubleClick (doubleClick);
    // The double-click drops the meter to -60, which lets the next -30 count as a rise and replace
    // the held -20.
    EXPECT_EQ (meter.level, -60.0f);

    EXPECT_EQ (s.readoutAfter (-30.0f), "-30 dB");
}

TEST (LevelMeter, BarHeightIsLinearInDbAndNeverTallerThanTheMeter)
{
    struct Case { float level; int barRows; };
    // Bar height is linear from -60 dB (empty) to 0 dB (all 96 rows). -45 is a quarter of the way,
    // 96 / 4 = 24 rows, and -30 is half, 48 rows; +3 is clamped to 96.
    const Case cases[] = { { -60.0f, 0 }, { -45.0f, 24 }, { -30.0f, 48 }, { 0.0f, 96 }, { 3.0f, 96 } };

    for (const auto& c : cases)
    {
        chcont::Meter meter;
        meter.setSize (30, 96);
        meter.level = c.level;

        const auto image = edtest::snapshot (meter);
        int whiteRows = 0;
        int firstWhiteRow = -1;

        // Scans the centre column, x 15 of 30, from top to bottom, counting white rows and noting
        // the first one.
        for (int y = 0; y < 96; ++y)
        {
            if (edtest::isNearlyWhite (image.getPixelAt (15, y)))
            {
                ++whiteRows;

                if (firstWhiteRow < 0)
                    firstWhiteRow = y;
            }
        }

        EXPECT_EQ (whiteRows, c.barRows) << c.level;

        if (c.barRows > 0)
            EXPECT_EQ (firstWhiteRow, 96 - c.barRows) << "the bar grows from the bottom edge";

        // Row 5 lies inside the bar only when the bar fills the meter.
        EXPECT_EQ (image.getPixelAt (15, 5).getARGB(), c.barRows == 96 ? 0xffffffffu : 0xff666666u)
            << "grey background above the bar";
    }
}

//==============================================================================
// Gain, name and notes

TEST_F (ChannelStrip, GainSliderShowsTheParameterInDbWithTwoDecimals)
{
    testhost::PluginInstance instance;
    // gainL is written before the strip exists, so the slider's starting value comes from the
    // parameter.
    instance.automate ("gainL", -1.5f);

    chcont::ChannelContainer strip (instance.processor(), instance.proxy(), ChannelSide::left);
    testhost::settle();

    EXPECT_DOUBLE_EQ (strip.gainSlider.getValue(), -1.5);
    EXPECT_EQ (strip.gainSlider.getTextFromValue (strip.gainSlider.getValue()), "-1.50 dB");
    // The range is ±6 dB, and a double-click returns the slider to 0 dB.
    EXPECT_EQ (strip.gainSlider.getMinimum(), -6.0);
    EXPECT_EQ (strip.gainSlider.getMaximum(), 6.0);
    EXPECT_EQ (strip.gainSlider.getDoubleClickReturnValue(), 0.0);

    // Synchronous notification makes the slider's listeners run, and the parameter change, before
    // the next line.
    strip.gainSlider.setValue (2.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (instance.parameter ("gainL"), 2.25f);
}

TEST_F (ChannelStrip, NameChangesOnlyWhenTheTrackHasOne)
{
    ScriptedStrip s;
    EXPECT_EQ (s.strip.nameLabel.getText(), "Waiting for remote instance...");

    s.channel.setTrackName ("Bass");
    s.strip.updateChannelName();
    EXPECT_EQ (s.strip.nameLabel.getText(), "Bass");

    // An empty name is ignored instead of replacing the shown one.
    s.channel.setTrackName ({});
    s.strip.updateChannelName();
    EXPECT_EQ (s.strip.nameLabel.getText(), "Bass") << "an absent name keeps the label";
}

TEST_F (ChannelStrip, TheRightNameWaitsOnlyWhileThereIsNoPartner)
{
    // LV2 hosts name no tracks: a linked pair there has no names at all.
    struct Case
    {
        const char* what;
        juce::String secondaryTrackName;
        juce::String shownWhilePaired;
    };

    const Case cases[] = {
        { "a host that names its tracks", "Vocals", "Vocals" },
        { "a host that names no tracks", {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clears the registry's stored partner name, so a name from the previous case cannot show
        // in this one.
        testhost::registry().secondaryName.set (juce::String());

        // Held on the heap so that reset can destroy it at the end of each case, after the
        // secondary has gone.
        auto primary = std::make_unique<testhost::PluginInstance>();
        testhost::registerInstance (*primary);
        auto& strip = edtest::openEditor (*primary).mainPanel.rightChannelPanel.channelContainer;
        testhost::settle();
        EXPECT_EQ (strip.nameLabel.getText(), "Waiting for remote instance...") << "alone";

        {
            // Scoped so that the secondary is destroyed before the alone-again check.
            testhost::PluginInstance secondary;

            if (c.secondaryTrackName.isNotEmpty())
                secondary.setTrackName (c.secondaryTrackName);

            testhost::registerInstance (secondary);
            ASSERT_TRUE (primary->proxy().isLinked());
            // In a host that names no tracks, the label is empty while paired, not the waiting
            // text.
            EXPECT_EQ (strip.nameLabel.getText(), c.shownWhilePaired) << "paired";
        }

        testhost::settle();
        EXPECT_EQ (strip.nameLabel.getText(), "Waiting for remote instance...") << "alone again";
        primary.reset();
        testhost::settle();
    }
}

TEST_F (ChannelStrip, TypedNotesStopAtTheLimitAndReachTheProcessor)
{
    testhost::PluginInstance instance;
    testhost::registerInstance (instance);

    chcont::ChannelContainer strip (instance.processor(), instance.proxy(), ChannelSide::left);
    auto& notes = strip.notesEditor;
    // The placeholder names the 1000-character limit that the editor enforces on typing.
    EXPECT_EQ (notes.getTextToShowWhenEmpty(), "Notes (max 1000 chars)");

    notes.insertTextAtCaret (juce::String::repeatedString ("a", 990));
    // Only 10 of the 20 b's fit, since 990 + 10 = 1000; the rest of the insert is dropped.
    notes.insertTextAtCaret (juce::String::repeatedString ("b", 20));
    EXPECT_EQ (notes.getTotalNumChars(), 1000);
    notes.insertTextAtCaret ("c");
    EXPECT_EQ (notes.getTotalNumChars(), 1000) << "typing past the limit stops there";
    EXPECT_TRUE (notes.getText().endsWith ("bbbbbbbbbb"));

    // Typed text is waited for by pumping messages until the processor holds all 1000 characters.
    ASSERT_TRUE (testhost::pumpUntil ([&] { return instance.processor().getTrackNotes().length() == 1000; }));
    EXPECT_EQ (instance.processor().getTrackNotes(), notes.getText());

    // Notes set by the program are shown whole.
    const auto longNotes = juce::String::repeatedString ("n", 1500);
    instance.processor().updateTrackNotes (longNotes);
    // With true as the second argument, the editor reloads from the processor and shows all 1500
    // characters, because the limit applies to typing only.
    strip.setEnabledState (true, true);
    EXPECT_EQ (notes.getText(), longNotes);
    testhost::settle();
}

TEST_F (ChannelStrip, HidingLeavesNotesUsableAndRevealingDoesNotReloadThem)
{
    ScriptedStrip s;
    s.strip.notesEditor.setText ("typed during the test", false);
    s.channel.updateTrackNotes ("stored elsewhere");

    s.strip.setEnabledState (false, false);
    // A hidden strip keeps its notes editor enabled, so notes can still be typed during the blind
    // test.
    EXPECT_TRUE (s.strip.notesEditor.isEnabled());

    // With false as the second argument, the editor keeps its typed text instead of taking the
    // channel's "stored elsewhere".
    s.strip.setEnabledState (true, false);
    EXPECT_TRUE (s.strip.notesEditor.isEnabled());
    EXPECT_EQ (s.strip.notesEditor.getText(), "typed during the test");
}
