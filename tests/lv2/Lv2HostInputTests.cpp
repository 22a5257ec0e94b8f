#include "Lv2Project.h"
#include "Lv2Tests.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

// What an LV2 host hands one instance beyond audio: a saved state it may have damaged, its on/off
// switch beside the plug-in's own "bypass", values that are not numbers. Each test runs one lone
// instance (the primary of its process, as no other instance joins).
namespace
{
    using lv2host::Instance;
    using lv2tests::Project;

    constexpr float minus6dB = 0.50118723f;
    constexpr float plus6dB = 1.99526231f;
    constexpr float minus3dB = 0.70794576f;

    ::testing::AssertionResult sameState (const lv2host::SavedState& a, const lv2host::SavedState& b)
    {
        if (lilv_state_equals (a.get(), b.get()))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "the saved state changed";
    }
}

//==============================================================================
// A damaged saved state

TEST (Lv2State, DamagedStateTextIsRefusedAndTheInstanceKeepsItsState)
{
    Project project;
    auto& instance = project.addTrack();

    instance.setParameter ("gainL", 6.0f);
    ASSERT_TRUE (project.plays ({ plus6dB }));
    const auto louderText = instance.savedStateString();

    instance.setParameter ("gainL", -6.0f);
    ASSERT_TRUE (project.plays ({ minus6dB }));
    const auto before = instance.saveState();

    // The text is "<size>.<characters>"; each row damages the size in front of the same characters.
    const auto dot = louderText.find ('.');
    ASSERT_NE (dot, std::string::npos);
    const auto characters = louderText.substr (dot);
    const auto size = std::stoull (louderText.substr (0, dot));

    struct Case
    {
        const char* what;
        std::string text;
    };

    const Case cases[] = {
        { "a negative size", "-1" + characters },
        { "a size beyond 32 bits", "3000000000" + characters },
        { "a large size that fits in an int", "2000000000" + characters },
        { "a size one byte larger than the text holds", std::to_string (size + 1) + characters },
        { "a size that is not a number", "many" + characters },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        EXPECT_NE (instance.restoreStateString (c.text), LV2_STATE_SUCCESS);
        EXPECT_TRUE (project.holds ({ minus6dB }, 4));
        EXPECT_TRUE (sameState (before, instance.saveState()));
    }

    // The same characters under their own size restore as ever.
    EXPECT_EQ (instance.restoreStateString (louderText), LV2_STATE_SUCCESS);
    EXPECT_TRUE (project.plays ({ plus6dB }));
}

//==============================================================================
// The host's on/off switch and the plug-in's own "bypass"

TEST (Lv2Bypass, BypassKeepsWhatWasSetLastUntilTheHostsSwitchMoves)
{
    Project project;
    auto& instance = project.addTrack();

    instance.setParameter ("gainL", -6.0f);
    ASSERT_TRUE (project.settlesTo ({ minus6dB }));
    ASSERT_TRUE (project.holds ({ minus6dB }));

    // "Bypass" set as the window's button sets it; the host's switch, written to the "enabled" port
    // before every block, stays where it is unless the step moves it.
    struct Step
    {
        const char* what;
        std::function<void (Instance&)> change;
        float expectedGain;
    };

    const Step steps[] = {
        { "Bypass on while the host's switch is on", [] (Instance& i) { i.setParameter ("bypass", 1.0f); }, 1.0f },
        { "the host's switch off", [] (Instance& i) { i.setEnabled (false); }, 1.0f },
        { "the host's switch on again", [] (Instance& i) { i.setEnabled (true); }, minus6dB },
        { "the host's switch off once more", [] (Instance& i) { i.setEnabled (false); }, 1.0f },
        { "Bypass off while the host's switch is off", [] (Instance& i) { i.setParameter ("bypass", 0.0f); }, minus6dB },
        { "the host's switch on: nothing to change", [] (Instance& i) { i.setEnabled (true); }, minus6dB },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.change (instance);
        EXPECT_TRUE (project.holds ({ step.expectedGain }));
    }
}

TEST (Lv2Bypass, NothingIsWrittenToTheControlOutputInABlockWhereNoParameterChanged)
{
    Project project;
    auto& instance = project.addTrack();
    ASSERT_TRUE (project.settlesTo ({ 1.0f }));
    ASSERT_TRUE (project.holds ({ 1.0f }));

    EXPECT_TRUE (project.quietFor (instance));

    // A move of the host's switch changes "bypass" once, and the host hears of that once.
    instance.setEnabled (false);
    project.renderBlock();
    EXPECT_EQ (instance.numOutputEvents(), 1u);
    EXPECT_EQ (instance.reportedParameter ("bypass"), std::optional<float> (1.0f));
    EXPECT_TRUE (project.quietFor (instance));
}

//==============================================================================
// Values that are not numbers, and infinities

TEST (Lv2Parameters, ANaNChangesNothing)
{
    Project project;
    auto& instance = project.addTrack();

    // Both gains away from their defaults. The instance is the primary with exclusive mute on, so a
    // change of either mute would also move the other.
    instance.setParameter ("gainL", -3.0f);
    instance.setParameter ("gainR", 4.0f);
    ASSERT_TRUE (project.settlesTo ({ minus3dB }));
    ASSERT_TRUE (project.holds ({ minus3dB }));

    const auto before = instance.saveState();

    for (const auto* id : { "bypass", "gainL", "mutedL", "gainR", "mutedR" })
    {
        SCOPED_TRACE (std::string (id) + " set to NaN");

        {
            // JUCE's ranges assert on a NaN, in the block that brings it: the wrapper converts the value
            // for the parameter, and a float parameter converts it back.
            lv2tests::ExpectedAssertions nanIsOutOfRange;
            instance.setParameter (id, std::numeric_limits<float>::quiet_NaN());
            EXPECT_TRUE (project.plays ({ minus3dB }));
        }

        EXPECT_TRUE (project.holds ({ minus3dB }));
        EXPECT_TRUE (sameState (before, instance.saveState()));
    }
}

TEST (Lv2Parameters, AnInfinityIsHeldAtTheRangesEndLikeAnyValueBeyondIt)
{
    struct Case
    {
        float gainDb;
        float expectedGain;
    };

    const Case cases[] = {
        { std::numeric_limits<float>::infinity(), plus6dB },
        { -std::numeric_limits<float>::infinity(), minus6dB },
        { 40.0f, plus6dB },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("L Gain " + std::to_string (c.gainDb));
        Project project;
        auto& instance = project.addTrack();

        instance.setParameter ("gainL", c.gainDb);
        EXPECT_TRUE (project.settlesTo ({ c.expectedGain }));
        EXPECT_TRUE (project.holds ({ c.expectedGain }));
    }
}
