#include "Lv2Tests.h"
#include "PairScenarios.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

// What an LV2 host hands one instance beyond audio: a saved state it may have damaged, its on/off
// switch beside the plug-in's own "bypass", values that are not numbers. Each test runs one lone
// instance (the primary of its process, as no other instance joins).
namespace
{
    using lv2host::Instance;

    constexpr float minus6dB = 0.50118723f;
    constexpr float plus6dB = 1.99526231f;
    constexpr float minus3dB = 0.70794576f;
    constexpr uint32_t blockLength = 256;
    using scenarios::tolerance;

    // One instance on its track, rendering a running test signal.
    class Track
    {
    public:
        Instance& instance() { return plugin; }

        // Renders one block and answers whether its output is the input times the gain.
        ::testing::AssertionResult plays (float expectedGain)
        {
            const auto input = lv2host::testSignal (blockLength, position);
            const auto output = plugin.run (input);
            position += blockLength;

            const auto worst = scenarios::deviation ({ input, output }, expectedGain);

            if (worst <= tolerance)
                return ::testing::AssertionSuccess();

            return ::testing::AssertionFailure() << "output deviates by " << worst << " from the input times " << expectedGain;
        }

        // Renders blocks for a while and answers whether every one of them had the gain.
        ::testing::AssertionResult keepsPlaying (float expectedGain, int blocks = 20)
        {
            for (int i = 0; i < blocks; ++i)
                if (auto result = plays (expectedGain); ! result)
                    return result << " in block " << i;

            return ::testing::AssertionSuccess();
        }

        // Renders until the output has the gain (changes that the plug-in's message thread delivers
        // take a moment), then answers whether it keeps it.
        ::testing::AssertionResult settlesTo (float expectedGain)
        {
            lv2host::renderUntil ([] {}, [&] { return (bool) plays (expectedGain); });
            return keepsPlaying (expectedGain);
        }

    private:
        Instance plugin { lv2tests::installation() };
        uint32_t position = 0;
    };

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
    Track track;
    auto& instance = track.instance();

    instance.setParameter ("gainL", 6.0f);
    ASSERT_TRUE (track.plays (plus6dB));
    const auto louderText = instance.savedStateString();

    instance.setParameter ("gainL", -6.0f);
    ASSERT_TRUE (track.plays (minus6dB));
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
        EXPECT_TRUE (track.keepsPlaying (minus6dB, 4));
        EXPECT_TRUE (sameState (before, instance.saveState()));
    }

    // The same characters under their own size restore as ever.
    EXPECT_EQ (instance.restoreStateString (louderText), LV2_STATE_SUCCESS);
    EXPECT_TRUE (track.plays (plus6dB));
}

//==============================================================================
// The host's on/off switch and the plug-in's own "bypass"

TEST (Lv2Bypass, BypassKeepsWhatWasSetLastUntilTheHostsSwitchMoves)
{
    Track track;
    auto& instance = track.instance();

    instance.setParameter ("gainL", -6.0f);
    ASSERT_TRUE (track.settlesTo (minus6dB));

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
        EXPECT_TRUE (track.keepsPlaying (step.expectedGain));
    }
}

TEST (Lv2Bypass, NothingIsWrittenToTheControlOutputInABlockWhereNoParameterChanged)
{
    Track track;
    auto& instance = track.instance();
    ASSERT_TRUE (track.settlesTo (1.0f));

    auto quietBlocks = [&]
    {
        for (int block = 0; block < 20; ++block)
        {
            track.plays (1.0f);

            if (instance.numOutputEvents() != 0)
                return ::testing::AssertionFailure() << instance.numOutputEvents() << " events in block " << block;
        }

        return ::testing::AssertionSuccess();
    };

    EXPECT_TRUE (quietBlocks());

    // A move of the host's switch changes "bypass" once, and the host hears of that once.
    instance.setEnabled (false);
    track.plays (1.0f);
    EXPECT_EQ (instance.numOutputEvents(), 1u);
    EXPECT_EQ (instance.reportedParameter ("bypass"), std::optional<float> (1.0f));
    EXPECT_TRUE (quietBlocks());
}

//==============================================================================
// Values that are not numbers, and infinities

TEST (Lv2Parameters, ANaNChangesNothing)
{
    Track track;
    auto& instance = track.instance();

    // Both gains away from their defaults. The instance is the primary with exclusive mute on, so a
    // change of either mute would also move the other.
    instance.setParameter ("gainL", -3.0f);
    instance.setParameter ("gainR", 4.0f);
    ASSERT_TRUE (track.settlesTo (minus3dB));

    const auto before = instance.saveState();

    for (const auto* id : { "bypass", "gainL", "mutedL", "gainR", "mutedR" })
    {
        SCOPED_TRACE (std::string (id) + " set to NaN");

        {
            // JUCE's ranges assert on a NaN, in the block that brings it: the wrapper converts the value
            // for the parameter, and a float parameter converts it back.
            lv2tests::ExpectedAssertions nanIsOutOfRange;
            instance.setParameter (id, std::numeric_limits<float>::quiet_NaN());
            EXPECT_TRUE (track.plays (minus3dB));
        }

        EXPECT_TRUE (track.keepsPlaying (minus3dB));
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
        Track track;
        auto& instance = track.instance();

        instance.setParameter ("gainL", c.gainDb);
        EXPECT_TRUE (track.settlesTo (c.expectedGain));
    }
}
