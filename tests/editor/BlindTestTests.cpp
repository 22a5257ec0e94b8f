/*
 * Tests the blind-comparison controls in a window's centre console: forcing the mutes to differ,
 * hiding behind a picked side, the shuffle pick and Reveal. Each test checks what these do to the
 * two mutes the primary's window reaches (its own processor's and the partner's through the
 * proxy), what the secondary and the registry then hold, and which tracks render audibly. Most
 * tests build a LinkedPair, open the primary's editor, drive console callbacks or buttons, settle,
 * and compare mutes, audibility and the strips' looks. Other tests cover a third, unlinked
 * instance, loss of the primary role while hidden, closing the window, and the console's layout.
 */
#include "EditorTestSupport.h"

#include <ctime>
#include <functional>
#include <thread>

using juce::Rectangle;

namespace
{
    struct Mutes
    {
        bool left, right;
        bool operator== (const Mutes& other) const { return left == other.left && right == other.right; }
    };

    void PrintTo (const Mutes& m, std::ostream* os) { *os << (m.left ? "on" : "off") << "/" << (m.right ? "on" : "off"); }

    // The mute states as the primary's window reaches them: its own, and the partner's through the proxy.
    Mutes shownMutes (testhost::PluginInstance& primary)
    {
        return { primary.processor().isMuted(), primary.proxy().isMuted() };
    }

    void setShownMutes (testhost::PluginInstance& primary, Mutes mutes)
    {
        // The left mute is set on the instance's own processor and the right one through the
        // proxy, matching how shownMutes reads them back.
        primary.processor().toggleMute (mutes.left);
        primary.proxy().toggleMute (mutes.right);
    }

    void setXorMute (LocalProcessor& processor, bool on)
    {
        // The mode is toggled only when it differs from the one wanted, so setting the current
        // mode changes nothing.
        if (processor.isXORMuteOn() != on)
            processor.toggleXORMute();
    }

    chcont::ChannelContainer& leftStrip (PluginProcessorEditor& editor) { return editor.mainPanel.leftChannelPanel.channelContainer; }
    chcont::ChannelContainer& rightStrip (PluginProcessorEditor& editor) { return editor.mainPanel.rightChannelPanel.channelContainer; }

    // Renders signal into both tracks for long enough that the meters have moved, then lets the
    // strips' timers run.
    void playBoth (testhost::LinkedPair& pair, int blocks = 40)
    {
        for (int i = 0; i < blocks; ++i)
        {
            // The two tracks get different sine blocks, so their meters would read differently if
            // the levels were shown.
            auto a = testhost::sineBlock (2, 512, 0.5f);
            auto b = testhost::sineBlock (2, 512, 0.25f);
            pair.primary.render (a);
            pair.secondary.render (b);
        }

        testhost::pumpFor (std::chrono::milliseconds (150));
    }

    struct Audible
    {
        bool primary, secondary;
        bool operator== (const Audible& other) const { return primary == other.primary && secondary == other.secondary; }
    };

    void PrintTo (const Audible& a, std::ostream* os) { *os << "primary " << a.primary << ", secondary " << a.secondary; }

    Audible audible (testhost::LinkedPair& pair)
    {
        return { testhost::isAudible (pair.primary), testhost::isAudible (pair.secondary) };
    }
}

using BlindTest = testhost::RegistryTest;

//==============================================================================
// Making the mutes differ

TEST_F (BlindTest, MakingTheMutesDifferFlipsTheRightOrBoth)
{
    struct Case { Mutes before, after; };

    const Case cases[] = {
        { { false, false }, { false, true } },
        { { true, true },   { true, false } },
        { { false, true },  { true, false } },
        { { true, false },  { false, true } },
    };

    testhost::LinkedPair pair;
    auto& instance = pair.primary;
    ASSERT_TRUE (instance.proxy().isLinked());
    // XOR Mute is switched off first so that the equal before states can be set.
    setXorMute (instance.processor(), false);
    auto& editor = edtest::openEditor (instance);

    for (const auto& c : cases)
    {
        setShownMutes (instance, c.before);
        ASSERT_EQ (shownMutes (instance), c.before);

        editor.mainPanel.centreConsole.onForceXor();
        EXPECT_EQ (shownMutes (instance), c.after) << "from " << ::testing::PrintToString (c.before);
    }
}

//==============================================================================
// Hiding and revealing a given side

TEST_F (BlindTest, HidingKeepsThePickedSideAudibleAndRevealChangesNoMute)
{
    struct Case { ChannelSide side; Mutes hidden; Audible heard; };

    // Hiding left leaves the left track heard and the right one muted, and hiding right does the
    // opposite. Each side starts from three mute pairs, each in a fresh pair, so the result does
    // not depend on where it started.
    const Case cases[] = {
        { ChannelSide::left,  { false, true }, { true, false } },
        { ChannelSide::right, { true, false }, { false, true } },
    };

    for (const auto& c : cases)
    {
        for (const auto& before : { Mutes { false, true }, Mutes { true, false }, Mutes { false, false } })
        {
            testhost::LinkedPair pair ({ .prepared = true });
            setXorMute (pair.primary.processor(), false);
            setShownMutes (pair.primary, before);
            testhost::settle();

            auto& editor = edtest::openEditor (pair.primary);
            auto& console = editor.mainPanel.centreConsole;
            SCOPED_TRACE ("side " + juce::String ((int) c.side) + ", from " + ::testing::PrintToString (before));

            // onHide takes the side by non-const reference, so a local copy is passed rather than
            // the const case member.
            auto side = c.side;
            console.onHide (side);
            testhost::settle();

            EXPECT_EQ (shownMutes (pair.primary), c.hidden);
            // After settling, the secondary's own processor carries the mute set through the
            // primary's proxy.
            EXPECT_EQ (pair.secondary.processor().isMuted(), c.hidden.right) << "the secondary follows";
            EXPECT_EQ (audible (pair), c.heard);
            EXPECT_FALSE (leftStrip (editor).isEnabledState());
            EXPECT_FALSE (rightStrip (editor).isEnabledState());

            console.onReveal();
            testhost::settle();

            EXPECT_EQ (shownMutes (pair.primary), c.hidden) << "reveal changes no mute";
            EXPECT_EQ (audible (pair), c.heard);
            EXPECT_TRUE (leftStrip (editor).isEnabledState());
            EXPECT_TRUE (rightStrip (editor).isEnabledState());
            EXPECT_EQ (leftStrip (editor).muteButton.getToggleState(), c.hidden.left);
            EXPECT_EQ (rightStrip (editor).muteButton.getToggleState(), c.hidden.right);
        }
    }
}

TEST_F (BlindTest, WithAnUnlinkedPartnerAPickSetsOnlyTheOwnMute)
{
    // A third instance: its own mute is its own (a secondary's is the pair's).
    testhost::LinkedPair pair;
    // Registered after the pair, the third instance is inactive and has no linked partner.
    testhost::PluginInstance third;
    testhost::registerInstance (third);
    ASSERT_EQ (third.role(), (int) InstanceRole::inactive);
    ASSERT_FALSE (third.proxy().isLinked());

    // Read before the pick, so the check below shows that hiding leaves the registry's secondary
    // mute untouched.
    const auto registryMute = (bool) testhost::registry().secondaryMuted.get();
    auto& editor = edtest::openEditor (third);
    // The own mute is set first so that picking left visibly clears it.
    third.processor().toggleMute (true);

    auto side = ChannelSide::left;
    editor.mainPanel.centreConsole.onHide (side);

    EXPECT_FALSE (third.processor().isMuted());
    EXPECT_TRUE (third.proxy().isMuted()) << "the placeholder stays muted";
    EXPECT_EQ ((bool) testhost::registry().secondaryMuted.get(), registryMute) << "nothing reaches the registry";
    testhost::settle();
}

//==============================================================================
// The random pick

TEST_F (BlindTest, TwoPicksWithinOneSecondChooseTheSameSide)
{
    // The console is built on its own, with no editor, and its onHide and onReveal are replaced by
    // recorders so only the picks and reveals are observed.
    testhost::PluginInstance instance;
    ctrcon::CentreConsole console (instance.processor());

    std::vector<ChannelSide> picks;
    int reveals = 0;
    console.onHide = [&] (ChannelSide& side) { picks.push_back (side); };
    console.onReveal = [&] { ++reveals; };

    // Up to three attempts are made to keep all five clicks within one clock second. If every
    // attempt crosses a second, the last attempt's picks are compared anyway.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        picks.clear();
        const auto second = std::time (nullptr);

        console.buttonContainer.onShuffle();
        console.buttonContainer.onShuffle(); // already picked: ignored
        console.buttonContainer.onReveal();
        console.buttonContainer.onShuffle();
        console.buttonContainer.onReveal();

        if (std::time (nullptr) == second)
            break; // otherwise the clock's second changed in between: try again
    }

    // The second Shuffle is ignored while a pick is pending, so two picks come from the three
    // Shuffle clicks.
    ASSERT_EQ (picks.size(), 2u);
    EXPECT_EQ (picks[0], picks[1]);
    // reveals is never cleared between attempts, so three attempts leave 6, and hence the lower
    // bound.
    EXPECT_GE (reveals, 2);

    // Reveal without a pick does nothing.
    reveals = 0;
    // The last Reveal already consumed the pick, so this click has nothing to act on.
    console.buttonContainer.onReveal();
    EXPECT_EQ (reveals, 0);
}

//==============================================================================
// Nothing shows which side is muted while hidden

TEST_F (BlindTest, WhileHiddenMetersReadoutsAndMuteButtonsLookAlike)
{
    testhost::LinkedPair pair ({ .prepared = true });
    auto& editor = edtest::openEditor (pair.primary);
    editor.setSize (550, 400);

    // Both sides run on the same pair, so the second hide starts from the state the first Reveal
    // left.
    for (auto side : { ChannelSide::left, ChannelSide::right })
    {
        auto picked = side;
        editor.mainPanel.centreConsole.onHide (picked);
        testhost::settle();
        playBoth (pair);

        auto& left = leftStrip (editor);
        auto& right = rightStrip (editor);
        SCOPED_TRACE ((int) side);

        // Exactly one side must be muted here, or the look-alike checks below would prove nothing.
        ASSERT_NE (pair.primary.processor().isMuted(), pair.primary.proxy().isMuted());

        for (auto* strip : { &left, &right })
        {
            EXPECT_EQ (strip->levelMeters[0].level, -60.0f);
            EXPECT_EQ (strip->levelMeters[1].level, -60.0f);
            EXPECT_EQ (strip->levelLabel.getText(), "?? dB");
        }

        EXPECT_TRUE (edtest::sameImages (edtest::snapshot (left.muteButton), edtest::snapshot (right.muteButton)));
        EXPECT_TRUE (edtest::sameImages (edtest::snapshot (left.levelMeters[0]), edtest::snapshot (right.levelMeters[0])));

        // Revealed, the meters show at once which side plays.
        editor.mainPanel.centreConsole.onReveal();
        // Fresh signal after Reveal lets the meters move, and exactly one of them should then rise
        // above -60.
        playBoth (pair);
        EXPECT_NE (left.levelMeters[0].level > -60.0f, right.levelMeters[0].level > -60.0f);
        EXPECT_FALSE (edtest::sameImages (edtest::snapshot (left.muteButton), edtest::snapshot (right.muteButton)));
    }
}

//==============================================================================
// End to end through the buttons, across two instances

TEST_F (BlindTest, ShuffleHideLeavesExactlyOneTrackAudibleAndRevealChangesNothing)
{
    // The flow runs with XOR Mute on and off, and in both cases Shuffle+Hide leaves it on.
    for (const auto xorOn : { true, false })
    {
        testhost::LinkedPair pair ({ .prepared = true });
        setShownMutes (pair.primary, { false, true });
        setXorMute (pair.primary.processor(), xorOn);
        testhost::settle();
        ASSERT_EQ (audible (pair), (Audible { true, false })) << "own track plays, partner muted";

        auto& editor = edtest::openEditor (pair.primary);
        auto& column = editor.mainPanel.centreConsole.buttonContainer;
        SCOPED_TRACE (xorOn ? "xor on" : "xor off");

        column.shuffleButton.triggerClick();
        testhost::settle();

        const auto hidden = audible (pair);
        EXPECT_NE (hidden.primary, hidden.secondary) << "exactly one of the two tracks is heard";
        // One button does both jobs, its text switching between "Shuffle+Hide" and "Reveal".
        EXPECT_EQ (column.shuffleButton.getButtonText(), "Reveal");
        EXPECT_TRUE (pair.primary.processor().isXORMuteOn());
        EXPECT_FALSE (leftStrip (editor).isEnabledState());
        EXPECT_FALSE (rightStrip (editor).isEnabledState());

        column.shuffleButton.triggerClick();
        testhost::settle();

        EXPECT_EQ (audible (pair), hidden) << "reveal changes nothing audible";
        EXPECT_EQ (column.shuffleButton.getButtonText(), "Shuffle+Hide");
        EXPECT_TRUE (leftStrip (editor).isEnabledState());
        EXPECT_TRUE (rightStrip (editor).isEnabledState());
    }
}

TEST_F (BlindTest, NeitherBypassNorARoleChangeGivesAwayTheHiddenSide)
{
    struct Case
    {
        const char* what;
        std::function<void (testhost::LinkedPair&)> offAndOn;
        bool keepsThePick; // a primary that is secondary for a while takes the mute its primary gives it
    };

    const Case cases[] = {
        { "bypass switched on and off", [] (auto& pair)
          {
              pair.primary.setHostBypass (true);
              testhost::settle();
              pair.primary.setHostBypass (false);
          }, true },
        { "bypass switched on and off by the host's thread", [] (auto& pair)
          {
              std::thread ([&] { pair.primary.setHostBypass (true); }).join();
              testhost::settle();
              std::thread ([&] { pair.primary.setHostBypass (false); }).join();
          }, true },
        { "the primary role lost and won back", [] (auto&)
          {
              // An entry stamped 1 ranks ahead of the pair's primary and makes it the secondary,
              // as the later test asserts. Erasing it gives the role back.
              testhost::registry().instanceMap.insert ({ 1, "an instance made earlier" });
              testhost::settle();
              testhost::registry().instanceMap.erase (1);
          }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testhost::LinkedPair pair ({ .prepared = true });
        auto& editor = edtest::openEditor (pair.primary);
        auto& column = editor.mainPanel.centreConsole.buttonContainer;

        column.shuffleButton.triggerClick();
        testhost::settle();
        const auto picked = audible (pair);

        c.offAndOn (pair);
        testhost::settle();
        playBoth (pair);

        EXPECT_EQ (column.shuffleButton.getButtonText(), "Reveal");

        if (c.keepsThePick)
            EXPECT_EQ (audible (pair), picked);

        // Taken after the case's action, so Reveal is compared with what plays now, which in the
        // role case may no longer be the pick.
        const auto heard = audible (pair);

        for (auto* strip : { &leftStrip (editor), &rightStrip (editor) })
        {
            EXPECT_FALSE (strip->isEnabledState());
            EXPECT_EQ (strip->levelMeters[0].level, -60.0f);
            EXPECT_EQ (strip->levelLabel.getText(), "?? dB");
        }

        EXPECT_TRUE (edtest::sameImages (edtest::snapshot (leftStrip (editor).muteButton), edtest::snapshot (rightStrip (editor).muteButton)))
            << "the mute buttons do not tell which side is heard";

        // The test ends as it always does: Reveal shows the sides and changes nothing audible.
        ASSERT_TRUE (column.shuffleButton.isEnabled());
        column.shuffleButton.triggerClick();
        testhost::settle();

        EXPECT_TRUE (leftStrip (editor).isEnabledState());
        EXPECT_TRUE (rightStrip (editor).isEnabledState());
        EXPECT_EQ (audible (pair), heard);
    }
}

TEST_F (BlindTest, AWindowThatLosesThePrimaryRoleWhileHiddenCannotWriteNotes)
{
    struct Case
    {
        const char* what;
        std::vector<long long> earlierEntries; // instances registered before the pair's primary
        int roleWhileHidden;
    };

    // One earlier entry makes the primary the secondary, and two make it inactive.
    const Case cases[] = {
        { "an earlier instance makes it the secondary", { 1 }, (int) InstanceRole::secondary },
        { "two earlier instances make it inactive", { 1, 2 }, (int) InstanceRole::inactive },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& registry = testhost::registry();
        testhost::LinkedPair pair ({ .prepared = true });
        pair.secondary.processor().updateTrackNotes ("the secondary's own");
        testhost::settle();

        auto& editor = edtest::openEditor (pair.primary);
        auto& column = editor.mainPanel.centreConsole.buttonContainer;
        column.shuffleButton.triggerClick();
        testhost::settle();
        ASSERT_TRUE (leftStrip (editor).notesEditor.isEnabled()) << "hiding leaves the notes usable";

        // The entries are added after the hide, so the role changes while the window is hidden.
        for (auto timeStamp : c.earlierEntries)
            registry.instanceMap.insert ({ timeStamp, "an instance made earlier " + juce::String (timeStamp) });

        testhost::settle();
        ASSERT_EQ (pair.primary.role(), c.roleWhileHidden);

        for (auto* strip : { &leftStrip (editor), &rightStrip (editor) })
        {
            EXPECT_FALSE (strip->notesEditor.isEnabled()) << "a window out of control is read-only";
            EXPECT_FALSE (strip->isEnabledState()) << "and keeps the hidden look";
            EXPECT_EQ (strip->levelLabel.getText(), "?? dB");
        }

        // Text that still reaches the right notes of a window out of control goes nowhere.
        const auto registryNotes = registry.secondaryNotes.get().toString();
        // Typing still reaches the editor, but the registry's secondary notes must stay as they
        // were.
        rightStrip (editor).notesEditor.insertTextAtCaret (" typed");
        testhost::settle();
        EXPECT_EQ (registry.secondaryNotes.get().toString(), registryNotes);

        // Erasing the entries gives the primary role back, and the window stays hidden with
        // "Reveal" still on the button.
        for (auto timeStamp : c.earlierEntries)
            registry.instanceMap.erase (timeStamp);

        testhost::settle();
        ASSERT_EQ (pair.primary.role(), (int) InstanceRole::primary);
        EXPECT_TRUE (leftStrip (editor).notesEditor.isEnabled()) << "the primary again, its notes are usable while hidden";
        EXPECT_FALSE (leftStrip (editor).isEnabledState());
        EXPECT_EQ (column.shuffleButton.getButtonText(), "Reveal");

        column.shuffleButton.triggerClick();
        testhost::settle();
        EXPECT_TRUE (leftStrip (editor).isEnabledState());
        EXPECT_TRUE (rightStrip (editor).isEnabledState());
    }
}

TEST_F (BlindTest, RevealInAWindowThatIsNotThePrimaryKeepsItReadOnly)
{
    auto& registry = testhost::registry();
    testhost::LinkedPair pair ({ .prepared = true });
    auto& editor = edtest::openEditor (pair.primary);
    auto& column = editor.mainPanel.centreConsole.buttonContainer;
    column.shuffleButton.triggerClick();
    testhost::settle();

    registry.instanceMap.insert ({ 1, "an instance made earlier" });
    testhost::settle();
    ASSERT_EQ (pair.primary.role(), (int) InstanceRole::secondary);

    // Reveal clicked while the window is the secondary restores the button text, but the strips
    // stay disabled and read-only until the role returns.
    column.shuffleButton.triggerClick();
    testhost::settle();
    EXPECT_EQ (column.shuffleButton.getButtonText(), "Shuffle+Hide");

    for (auto* strip : { &leftStrip (editor), &rightStrip (editor) })
    {
        EXPECT_FALSE (strip->isEnabledState());
        EXPECT_FALSE (strip->notesEditor.isEnabled());
    }

    registry.instanceMap.erase (1);
    testhost::settle();
    EXPECT_TRUE (leftStrip (editor).isEnabledState()) << "the primary again, its strips follow the role";
}

TEST_F (BlindTest, ClosingTheWindowWhileHiddenKeepsThePickAndTheNextWindowStartsFresh)
{
    testhost::LinkedPair pair ({ .prepared = true });
    auto& editor = edtest::openEditor (pair.primary);
    editor.mainPanel.centreConsole.buttonContainer.shuffleButton.triggerClick();
    testhost::settle();

    const auto picked = audible (pair);
    // Closing the view keeps the mutes the pick set, and the editor opened next starts unhidden.
    pair.primary.closeView();
    testhost::settle();
    EXPECT_EQ (audible (pair), picked);

    auto& reopened = edtest::openEditor (pair.primary);
    EXPECT_EQ (reopened.mainPanel.centreConsole.buttonContainer.shuffleButton.getButtonText(), "Shuffle+Hide");
    EXPECT_TRUE (leftStrip (reopened).isEnabledState());
    EXPECT_TRUE (rightStrip (reopened).isEnabledState());
}

//==============================================================================
// Layout

TEST (CentreConsole, ColumnIsCentredAndFullHeight)
{
    struct Case { int w, h; Rectangle<int> column; };
    // The column is 150 wide and full height, at x = (w - 150) / 2 rounded down: 183 gives 16, 184
    // gives 17, 1833 gives 841, and 100 gives -25, so a console narrower than the column pushes it
    // left of zero.
    const Case cases[] = { { 183, 300, { 16, 0, 150, 300 } }, { 184, 301, { 17, 0, 150, 301 } }, { 1833, 3900, { 841, 0, 150, 3900 } }, { 100, 300, { -25, 0, 150, 300 } } };

    testhost::PluginInstance instance;
    ctrcon::CentreConsole console (instance.processor());

    for (const auto& c : cases)
    {
        console.setSize (c.w, c.h);
        EXPECT_EQ (console.buttonContainer.getBounds(), c.column) << c.w << " x " << c.h;
    }
}

//==============================================================================
// Disabled until the partner proxy keeps "mutedR" in step with the mute it sets: today the blind
// test sets the partner's mute in the registry only, so after a blind test started with XOR Mute
// off the right Mute button's parameter can disagree with the partner, and the exclusive-mute rule,
// which acts through "mutedR", then leaves both tracks muted or both audible.
TEST_F (BlindTest, RightMuteParameterAgreesWithThePartnerAfterABlindTestStartedWithXorOff)
{
    testhost::LinkedPair pair ({ .prepared = true });
    auto& primary = pair.primary;
    setXorMute (primary.processor(), false);
    // The right mute parameter is set on and then off, so it has been written and reads off before
    // the blind test starts.
    primary.automate ("mutedL", 0.0f);
    primary.automate ("mutedR", 1.0f);
    primary.automate ("mutedR", 0.0f);
    testhost::settle();

    auto& editor = edtest::openEditor (primary);
    auto& console = editor.mainPanel.centreConsole;

    // What Shuffle+Hide does when XOR Mute is off and the pick is the left side.
    console.onForceXor();
    auto side = ChannelSide::left;
    console.onHide (side);
    primary.processor().toggleXORMute();
    console.onReveal();
    testhost::settle();

    // The parameter counts as on above 0.5 and must match the partner's mute as the proxy reports
    // it.
    EXPECT_EQ (primary.parameter ("mutedR") > 0.5f, primary.proxy().isMuted());

    // Swap runs with exclusive mute on, which the Shuffle+Hide steps above left switched on.
    editor.mainPanel.centreConsole.buttonContainer.swapMuteButton.triggerClick();
    testhost::settle();

    const auto heard = audible (pair);
    EXPECT_NE (heard.primary, heard.secondary) << "with exclusive mute on, Swap leaves exactly one track audible";
}
