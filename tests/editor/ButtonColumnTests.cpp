/*
 * Exercises the centre column of buttons (Swap Mute, XOR Mute, Shuffle+Hide, Bypass) through its
 * public members. The column is either built on its own over a test instance's processor or
 * reached inside an opened editor. The helpers read and write the two mute parameters as a pair,
 * and they steer exclusive mute through the processor's single toggle. Tests click with
 * triggerClick, which JUCE delivers asynchronously, and then call testhost::settle before
 * checking. A direct onClick call instead runs the handler at once, so its effects can be seen
 * before anything it posted has run. The LV2 test drives the processor's two render calls by hand,
 * the way the host's enabled port picks them.
 */
#include "EditorTestSupport.h"

#include "core/ParameterWrite.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

using juce::Rectangle;

namespace
{
    // Follows the editor's own panel chain, so these tests see the very column the editor lays out
    // and wires to the processor.
    btncont::ButtonContainer& columnOf (PluginProcessorEditor& editor)
    {
        return editor.mainPanel.centreConsole.buttonContainer;
    }

    // Holds the two mute parameter values as one comparable value. The == operator compares
    // exactly, which suits the 0 and 1 values used in these cases.
    struct Mutes
    {
        float left, right;
        bool operator== (const Mutes& other) const { return left == other.left && right == other.right; }
    };

    // GoogleTest finds this through argument-dependent lookup, so a failed comparison of Mutes
    // prints both sides by name instead of raw bytes.
    void PrintTo (const Mutes& m, std::ostream* os) { *os << "mutedL " << m.left << ", mutedR " << m.right; }

    Mutes mutesOf (testhost::PluginInstance& instance)
    {
        return { instance.parameter ("mutedL"), instance.parameter ("mutedR") };
    }

    // Writes through automate, as a host would, left first and then right.
    void setMutes (testhost::PluginInstance& instance, Mutes mutes)
    {
        instance.automate ("mutedL", mutes.left);
        instance.automate ("mutedR", mutes.right);
    }

    // The processor offers only a toggle, so it is called only when the current mode differs from
    // the wanted one. Calling it unconditionally would invert the mode instead of setting it.
    void setXorMute (LocalProcessor& processor, bool on)
    {
        if (processor.isXORMuteOn() != on)
            processor.toggleXORMute();
    }
}

using ButtonColumn = testhost::RegistryTest;

//==============================================================================
// Layout and look

TEST_F (ButtonColumn, RowsFromTheTopShrinkingFromTheBottomWhenShort)
{
    // Each case gives the column height and the expected bounds of the four buttons at width 150.
    struct Case { int h; Rectangle<int> swap, xorMute, shuffle, bypass; };

    // Rows are 40 tall and 48 apart from y 28, inset 4 at the sides (142 = 150 - 8), and Bypass
    // sits one row lower at 220. At 264 Bypass ends at 260, exactly 4 above the bottom. At 250 it
    // shrinks to 26, so it still ends 4 above, at 246. At 100 XOR Mute is cut to 20 and the rows
    // below collapse to zero height at y 104.
    const Case cases[] = {
        { 300, { 4, 28, 142, 40 }, { 4, 76, 142, 40 }, { 4, 124, 142, 40 }, { 4, 220, 142, 40 } },
        { 264, { 4, 28, 142, 40 }, { 4, 76, 142, 40 }, { 4, 124, 142, 40 }, { 4, 220, 142, 40 } },
        { 250, { 4, 28, 142, 40 }, { 4, 76, 142, 40 }, { 4, 124, 142, 40 }, { 4, 220, 142, 26 } },
        { 100, { 4, 28, 142, 40 }, { 4, 76, 142, 20 }, { 4, 104, 142, 0 },  { 4, 104, 142, 0 } },
    };

    testhost::PluginInstance instance;
    // Built on its own, outside any editor, so only the column's own layout is measured.
    btncont::ButtonContainer column (instance.processor());

    for (const auto& c : cases)
    {
        // Each case has a different height, so the size changes and JUCE calls resized, which
        // places the buttons for that height.
        column.setSize (150, c.h);
        SCOPED_TRACE (c.h);

        EXPECT_EQ (column.swapMuteButton.getBounds(), c.swap);
        EXPECT_EQ (column.xorMuteButton.getBounds(), c.xorMute);
        EXPECT_EQ (column.shuffleButton.getBounds(), c.shuffle);
        EXPECT_EQ (column.bypassButton.getBounds(), c.bypass);
    }
}

TEST_F (ButtonColumn, LabelsStatesAndColoursAtOpening)
{
    // Three openings: active with exclusive mute on, active with it off, and bypassed with it on.
    struct Case { bool bypassed; bool xorOn; };

    for (const auto& c : { Case { false, true }, Case { false, false }, Case { true, true } })
    {
        testhost::PluginInstance instance;
        // Mode and bypass are set before the column exists, so the expectations show what the
        // column reads at construction.
        setXorMute (instance.processor(), c.xorOn);
        instance.setHostBypass (c.bypassed);

        btncont::ButtonContainer column (instance.processor());
        SCOPED_TRACE (juce::String (c.bypassed ? "bypassed" : "active") + (c.xorOn ? ", xor on" : ", xor off"));

        EXPECT_EQ (column.swapMuteButton.getButtonText(), "Swap\nMute");
        EXPECT_EQ (column.xorMuteButton.getButtonText(), "XOR Mute");
        EXPECT_EQ (column.xorMuteButton.getToggleState(), c.xorOn);
        EXPECT_EQ (column.xorMuteButton.findColour (juce::TextButton::buttonOnColourId), juce::Colours::darkgreen);
        EXPECT_EQ (column.shuffleButton.getButtonText(), "Shuffle+Hide");
        // Shuffle+Hide starts toggled on, and its on and off colours are equal, so the toggle
        // never shows in its colour.
        EXPECT_TRUE (column.shuffleButton.getToggleState());
        EXPECT_EQ (column.shuffleButton.findColour (juce::TextButton::buttonOnColourId),
                   column.shuffleButton.findColour (juce::TextButton::buttonColourId))
            << "on and off look alike";

        EXPECT_EQ (column.bypassButton.getButtonText(), c.bypassed ? "Bypassed" : "Bypass");
        EXPECT_EQ (column.bypassButton.getToggleState(), c.bypassed);
        EXPECT_EQ (column.bypassButton.findColour (juce::TextButton::buttonOnColourId), juce::Colours::darkred);
        EXPECT_TRUE (column.bypassButton.isEnabled());

        // While bypassed, every button except Bypass is disabled, which leaves the bypass
        // switchable back off.
        for (auto* button : { &column.swapMuteButton, &column.xorMuteButton, &column.shuffleButton })
            EXPECT_EQ (button->isEnabled(), ! c.bypassed) << button->getButtonText();
    }
}

// A click on Bypass writes the "bypass" parameter. Once posted messages are handled, the label and
// the other buttons' enabled state follow it, both ways.
TEST_F (ButtonColumn, BypassButtonSwitchesTheParameterAndRelabels)
{
    testhost::PluginInstance instance;
    btncont::ButtonContainer column (instance.processor());

    column.bypassButton.triggerClick();
    testhost::settle();
    EXPECT_EQ (instance.parameter ("bypass"), 1.0f);
    EXPECT_EQ (column.bypassButton.getButtonText(), "Bypassed");
    EXPECT_FALSE (column.swapMuteButton.isEnabled());

    column.bypassButton.triggerClick();
    testhost::settle();
    EXPECT_EQ (instance.parameter ("bypass"), 0.0f);
    EXPECT_EQ (column.bypassButton.getButtonText(), "Bypass");
    EXPECT_TRUE (column.swapMuteButton.isEnabled());
}

//==============================================================================
// Swap

TEST_F (ButtonColumn, SwapOnThePrimary)
{
    // Holds the mutes before the first Swap, right after its handler runs, after the posted XOR
    // click has run, and after a second Swap made with exclusive mode on.
    struct Case
    {
        const char* name;
        bool xorOn;
        Mutes before, afterClick, afterPostedXorClick, afterSecondSwap;
    };

    // With exclusive mode on, a Swap from {1,1} gives {0,1}, as the last case's second swap shows,
    // so the sides always end opposite.
    const Case cases[] = {
        // With exclusive mute on the mute moves to the other side, and back.
        { "xor on", true, { 0, 1 }, { 1, 0 }, { 1, 0 }, { 0, 1 } },
        { "xor on, right unmuted", true, { 1, 0 }, { 0, 1 }, { 0, 1 }, { 1, 0 } },
        // With it off only "mutedL" flips; the posted click switches the mode on afterwards.
        { "xor off", false, { 0, 1 }, { 1, 1 }, { 1, 1 }, { 0, 1 } },
        { "xor off, both unmuted", false, { 0, 0 }, { 1, 0 }, { 1, 0 }, { 0, 1 } },
    };

    for (const auto& c : cases)
    {
        testhost::PluginInstance instance;
        testhost::registerInstance (instance);
        // A lone registered instance must be the primary, role 0, because on other roles Swap
        // flips only the instance's own mute.
        ASSERT_EQ (instance.role(), 0);
        setXorMute (instance.processor(), false);
        setMutes (instance, c.before);
        setXorMute (instance.processor(), c.xorOn);

        auto& column = columnOf (edtest::openEditor (instance));
        SCOPED_TRACE (c.name);

        // Calling onClick directly runs the handler synchronously, so the mutes can be checked
        // before the XOR click it posts has been delivered.
        column.swapMuteButton.onClick();
        EXPECT_EQ (mutesOf (instance), c.afterClick);
        EXPECT_EQ (instance.processor().isXORMuteOn(), c.xorOn) << "the posted click has not run yet";

        // Handling posted messages runs that click. Exclusive mode ends on in every case, and the
        // mutes stay as the handler wrote them.
        testhost::settle();
        EXPECT_EQ (mutesOf (instance), c.afterPostedXorClick);
        EXPECT_TRUE (instance.processor().isXORMuteOn());
        EXPECT_TRUE (column.xorMuteButton.getToggleState());

        // This second Swap runs with exclusive mode on in every case.
        column.swapMuteButton.triggerClick();
        testhost::settle();
        EXPECT_EQ (mutesOf (instance), c.afterSecondSwap);
    }
}

TEST_F (ButtonColumn, SwapOnSecondaryOrInactiveFlipsOnlyOwnMute)
{
    testhost::LinkedPair pair;
    testhost::PluginInstance inactive;

    // An inactive instance's mute is its own; a secondary's is the pair's, so that a Swap there (the
    // notice covers the button, but a click may come through) goes back to what the primary says.
    struct Case
    {
        // Each instance is checked in turn, with the mutes written as {0,1} and exclusive mode on,
        // which is its default.
        testhost::PluginInstance* instance;
        Mutes afterOneClick, afterTwo;
    };

    // The inactive instance flips only mutedL, {0,1} to {1,1} and back. The secondary's first
    // click also gives {1,1}, but its second click leaves it there.
    const Case cases[] = {
        { &inactive, { 1, 1 }, { 0, 1 } },
        { &pair.secondary, { 1, 1 }, { 1, 1 } },
    };

    for (const auto& c : cases)
    {
        auto* instance = c.instance;
        // Neither instance may be the primary, or Swap would move both mutes.
        ASSERT_NE (instance->role(), 0);
        setMutes (*instance, { 0, 1 });
        ASSERT_TRUE (instance->processor().isXORMuteOn());

        auto& column = columnOf (edtest::openEditor (*instance));
        column.swapMuteButton.triggerClick();
        testhost::settle();
        EXPECT_EQ (mutesOf (*instance), c.afterOneClick) << "role " << instance->role();

        column.swapMuteButton.triggerClick();
        testhost::settle();
        EXPECT_EQ (mutesOf (*instance), c.afterTwo) << "role " << instance->role();
        instance->closeView();
    }
}

TEST_F (ButtonColumn, XorButtonInvertsTheProcessorsModeWhateverItShows)
{
    testhost::PluginInstance instance;
    auto& column = columnOf (edtest::openEditor (instance));
    ASSERT_TRUE (column.xorMuteButton.getToggleState());

    // A restore that changes the mode while the window is open leaves the button as it was.
    instance.processor().toggleXORMute();
    ASSERT_FALSE (instance.processor().isXORMuteOn());

    // The click flips the button from what it showed (on to off) and the processor from what it
    // held (off to on). Button and mode therefore still disagree, now the other way round.
    column.xorMuteButton.triggerClick();
    testhost::settle();
    EXPECT_FALSE (column.xorMuteButton.getToggleState());
    EXPECT_TRUE (instance.processor().isXORMuteOn());
}

//==============================================================================
// The blind test's button

TEST_F (ButtonColumn, ShuffleAndRevealCallTheirCallbacks)
{
    // With exclusive mode off, a shuffle first asks for it through onForceXor, before onShuffle.
    struct Case { bool xorOn; std::vector<std::string> atShuffle; };

    const Case cases[] = {
        { true, { "shuffle" } },
        { false, { "forceXor", "shuffle" } },
    };

    for (const auto& c : cases)
    {
        testhost::PluginInstance instance;
        setXorMute (instance.processor(), c.xorOn);
        btncont::ButtonContainer column (instance.processor());

        // Records callback names in the order they fire, so the order is compared as well as the
        // set.
        std::vector<std::string> calls;
        column.onForceXor = [&] { calls.push_back ("forceXor"); };
        column.onShuffle = [&] { calls.push_back ("shuffle"); };
        column.onReveal = [&] { calls.push_back ("reveal"); };
        SCOPED_TRACE (c.xorOn ? "xor on" : "xor off");

        column.shuffleButton.triggerClick();
        testhost::settle();
        EXPECT_EQ (calls, c.atShuffle);
        // After shuffling, the button offers Reveal and drops its toggle; a second click reverses
        // both.
        EXPECT_EQ (column.shuffleButton.getButtonText(), "Reveal");
        EXPECT_FALSE (column.shuffleButton.getToggleState());
        EXPECT_TRUE (instance.processor().isXORMuteOn()) << "the posted click switched exclusive mute on";

        calls.clear();
        column.shuffleButton.triggerClick();
        testhost::settle();
        EXPECT_EQ (calls, std::vector<std::string> { "reveal" });
        EXPECT_EQ (column.shuffleButton.getButtonText(), "Shuffle+Hide");
        EXPECT_TRUE (column.shuffleButton.getToggleState());
    }
}

TEST_F (ButtonColumn, BypassDuringTheBlindTestDisablesReveal)
{
    testhost::PluginInstance instance;
    testhost::registerInstance (instance);
    auto& column = columnOf (edtest::openEditor (instance));

    column.shuffleButton.triggerClick();
    testhost::settle();
    ASSERT_EQ (column.shuffleButton.getButtonText(), "Reveal");

    instance.setHostBypass (true);
    testhost::settle();
    // Bypass greys the button but keeps its Reveal label, so the blind test cannot be revealed
    // until bypass ends.
    EXPECT_FALSE (column.shuffleButton.isEnabled());
    EXPECT_EQ (column.shuffleButton.getButtonText(), "Reveal");

    column.shuffleButton.triggerClick();
    testhost::settle();
    EXPECT_EQ (column.shuffleButton.getButtonText(), "Reveal") << "a disabled button drops the click";

    instance.setHostBypass (false);
    testhost::settle();
    EXPECT_TRUE (column.shuffleButton.isEnabled());
}

//==============================================================================
// In an LV2 host

TEST_F (ButtonColumn, InAnLv2HostTheBypassButtonHoldsUntilTheHostsSwitchMoves)
{
    // The next processor constructed takes LV2 as its wrapper type. Resetting the type straight
    // after keeps later processors in this run from inheriting it.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    LocalProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    // The host's switch reaches the processor only as JUCE's LV2 wrapper hands it over when the
    // processor names no bypass parameter: one of two render calls, chosen by the "enabled" port.
    ASSERT_EQ (processor.getBypassParameter(), nullptr);
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    // A -6 dB gain on the left makes a processed block differ from its input, so a pass-through
    // can be detected by comparing one sample.
    writeParameter (processor.getParameterTree(), "gainL", -6.0);

    btncont::ButtonContainer column (processor);
    // Plays the host's enabled port: true renders through processBlock, false through
    // processBlockBypassed.
    bool hostSwitchOn = true;

    // Renders blocks as the wrapper does and answers whether every one of them passed its input through.
    auto blocksPassThrough = [&]
    {
        // Counts the blocks whose second left sample came out unchanged. All ten gives true and
        // none gives false. A mix gives nullopt, so a state that changes partway through fails the
        // comparison.
        auto passed = 0;

        for (int i = 0; i < 10; ++i)
        {
            auto block = testhost::sineBlock (2, 512, 0.5f);
            const auto input = block;
            juce::MidiBuffer midi;

            if (hostSwitchOn)
                processor.processBlock (block, midi);
            else
                processor.processBlockBypassed (block, midi);

            passed += block.getSample (0, 1) == input.getSample (0, 1) ? 1 : 0;
        }

        // Lets posted messages run after rendering, so the window can follow a bypass change made
        // on the audio path before it is checked.
        testhost::settle();
        return passed == 10 ? std::optional<bool> (true) : passed == 0 ? std::optional<bool> (false) : std::nullopt;
    };

    // Before any change the processor is active, so no block passes through.
    ASSERT_EQ (blocksPassThrough(), std::optional<bool> (false));

    struct Step
    {
        const char* what;
        // std::function lets steps that click the button and steps that move the host's switch
        // share one array.
        std::function<void()> change;
        bool bypassed;
    };

    // Traced: Bypass from the window holds while the switch is on. The switch going off keeps the
    // instance bypassed, and the switch coming back on ends it. Switching off again bypasses. The
    // window's Bypass off then resumes processing although the switch is still off, and the switch
    // coming on leaves it so.
    const Step steps[] = {
        { "the window's Bypass on", [&] { column.bypassButton.triggerClick(); }, true },
        { "the host's switch off", [&] { hostSwitchOn = false; }, true },
        { "the host's switch on again", [&] { hostSwitchOn = true; }, false },
        { "the host's switch off once more", [&] { hostSwitchOn = false; }, true },
        { "the window's Bypass off while the host's switch is off", [&] { column.bypassButton.triggerClick(); }, false },
        { "the host's switch on: nothing to change", [&] { hostSwitchOn = true; }, false },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.change();
        testhost::settle();

        // After every step, the audio, the processor's flag and the button's label and toggle must
        // all agree.
        EXPECT_EQ (blocksPassThrough(), std::optional<bool> (step.bypassed));
        EXPECT_EQ (processor.isBypassed(), step.bypassed);
        EXPECT_EQ (column.bypassButton.getButtonText(), step.bypassed ? "Bypassed" : "Bypass");
        EXPECT_EQ (column.bypassButton.getToggleState(), step.bypassed);
    }
}
