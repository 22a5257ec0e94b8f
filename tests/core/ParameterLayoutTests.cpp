/*
 * Checks the processor's five host parameters against a table of ids, names, ranges and defaults.
 * It then checks the gains' linear mapping from the host's 0 to 1 values, their snapping to 0.01
 * dB, their clamping to ±6 dB and their two-decimal text. Each test makes its own
 * testhost::PluginInstance and reads parameters through the processor's list or tree.
 */
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    struct ParameterCase
    {
        const char* id;
        const char* name;
        float defaultValue;
        float minimum;
        float maximum;
    };

    // Row i is compared with the processor's i-th parameter, so order matters. Only mutedR
    // defaults to 1, so a fresh instance starts with its right side muted.
    const ParameterCase layout[] = {
        { "bypass", "Bypass", 0.0f, 0.0f, 1.0f },
        { "gainL", "L Gain", 0.0f, -6.0f, 6.0f },
        { "mutedL", "L Muted", 0.0f, 0.0f, 1.0f },
        { "gainR", "R Gain", 0.0f, -6.0f, 6.0f },
        { "mutedR", "R Muted", 1.0f, 0.0f, 1.0f },
    };
}

TEST (ParameterLayout, FiveParametersInOrderWithNamesRangesAndDefaults)
{
    testhost::PluginInstance instance;
    const auto& parameters = instance.processor().getParameters();

    ASSERT_EQ (parameters.size(), 5);

    for (int i = 0; i < 5; ++i)
    {
        const auto& expected = layout[i];
        // The cast is null, and the test stops, for any parameter that is not ranged, since the id
        // and range come only from that interface.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);

        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), expected.id);
        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_FLOAT_EQ (parameter->getNormalisableRange().start, expected.minimum) << expected.id;
        EXPECT_FLOAT_EQ (parameter->getNormalisableRange().end, expected.maximum) << expected.id;
        // The default is checked twice, as the live value and as the normalised default mapped
        // back to the real range, so any mismatch between them shows.
        EXPECT_FLOAT_EQ (instance.parameter (expected.id), expected.defaultValue) << expected.id;
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), expected.defaultValue) << expected.id;
    }
}

TEST (ParameterLayout, GainsMapLinearlyFromTheHostsNormalisedValue)
{
    testhost::PluginInstance instance;

    for (const auto* id : { "gainL", "gainR" })
    {
        auto* gain = instance.processor().getParameterTree().getParameter (id);

        // With a range of -6 to 6, normalised 0.25 gives -6 + 0.25 × 12 = -3 dB. Both directions
        // must agree within 1e-6.
        const std::pair<float, float> cases[] = { { 0.0f, -6.0f }, { 0.25f, -3.0f }, { 0.5f, 0.0f }, { 0.75f, 3.0f }, { 1.0f, 6.0f } };

        for (const auto& [normalised, db] : cases)
        {
            EXPECT_NEAR (gain->convertFrom0to1 (normalised), db, 1.0e-6f) << id << " at " << normalised;
            EXPECT_NEAR (gain->convertTo0to1 (db), normalised, 1.0e-6f) << id << " at " << db;
        }
    }
}

TEST (ParameterLayout, GainsSnapToHundredthsOfADecibelWithinTheirRange)
{
    testhost::PluginInstance instance;

    // Writes outside the range clamp to its nearer end (9 gives 6, -40 gives -6). Values inside
    // round to the nearest hundredth (-3.456 gives -3.46, 0.004 gives 0).
    const std::pair<float, float> cases[] = {
        { -3.456f, -3.46f }, { 1.234f, 1.23f }, { 0.004f, 0.0f }, { -5.999f, -6.0f }, { 9.0f, 6.0f }, { -40.0f, -6.0f },
    };

    for (const auto& [written, held] : cases)
    {
        instance.automate ("gainL", written);
        EXPECT_NEAR (instance.parameter ("gainL"), held, 1.0e-4f) << "written " << written;

        // Counting 0.01 dB steps from -6 checks the grid directly: -3.46 is (−3.46 + 6) / 0.01 =
        // 254 steps, a whole number within 1e-3.
        const auto stepsFromMinimum = (instance.parameter ("gainL") + 6.0f) / 0.01f;
        EXPECT_NEAR (stepsFromMinimum, std::round (stepsFromMinimum), 1.0e-3f);
    }
}

TEST (ParameterLayout, GainsShowTwoDecimalPlaces)
{
    testhost::PluginInstance instance;
    auto* gain = instance.processor().getParameterTree().getParameter ("gainR");

    // -1.5 is shown padded to two decimals, with 100 as the maximum text length.
    EXPECT_EQ (gain->getText (gain->convertTo0to1 (-1.5f), 100), "-1.50");
}
