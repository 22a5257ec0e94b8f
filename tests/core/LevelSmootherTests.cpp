/*
 * Checks a decibel level smoother that starts at -60 dB and takes a target at once when no ramp
 * length is set. Otherwise it moves there geometrically over 0.3 seconds' worth of samples.
 * reset() sets the ramp length and skip() advances the countdown, and the floats are compared
 * exactly against the step factor the smoother is expected to use.
 */
#include "core/LevelSmoother.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (LevelSmoother, StartsAtTheFloorWithNoRamp)
{
    LevelSmoother level;
    EXPECT_EQ (level.getCurrentValue(), -60.0f);
    EXPECT_EQ (level.getTargetValue(), -60.0f);
    EXPECT_EQ (level.getCountdown(), 0);
    EXPECT_EQ (level.getRampLength(), 0);

    level.setTargetValue (-20.0f);
    EXPECT_EQ (level.getCurrentValue(), -20.0f) << "without a ramp length a target is taken at once";
}

TEST (LevelSmoother, RampLengthIsThreeTenthsOfASecond)
{
    // The ramp length is 0.3 × rate truncated: 22050.5 × 0.3 = 6615.15 gives 6615.
    const std::pair<double, int> cases[] = { { 44100.0, 13230 }, { 48000.0, 14400 }, { 96000.0, 28800 }, { 22050.5, 6615 } };

    for (const auto& [rate, samples] : cases)
        EXPECT_EQ (LevelSmoother::rampLengthFor (rate), samples) << rate;
}

TEST (LevelSmoother, AdvancesByTheDoublePrecisionPowerOfItsStep)
{
    LevelSmoother level;
    level.reset (100);
    level.setTargetValue (-30.0f);

    // Each sample multiplies the level's magnitude by a fixed factor: from -60 to -30 over 100
    // samples that is (30/60)^(1/100), about 0.99309, computed in float.
    const auto step = std::exp ((std::log (30.0f) - std::log (60.0f)) / 100.0f);
    EXPECT_EQ (level.getStepFactor(), step);

    level.skip (7);
    // After 7 samples the level is -60 × step^7, with the power taken in double and then narrowed
    // to float, so exact equality needs skip() to do the same.
    EXPECT_EQ (level.getCurrentValue(), -60.0f * (float) std::pow ((double) step, 7.0));
    EXPECT_EQ (level.getCountdown(), 93);

    level.skip (93);
    // The last sample lands exactly on the target rather than on -60 × step^100, which could
    // differ by rounding.
    EXPECT_EQ (level.getCurrentValue(), -30.0f);
    EXPECT_EQ (level.getCountdown(), 0);
}

TEST (LevelSmoother, AnApproximatelyEqualTargetLeavesTheRampRunning)
{
    LevelSmoother level;
    level.reset (100);
    level.setTargetValue (-30.0f);
    level.skip (40);

    // A target one float step closer to zero counts as unchanged, so 60 samples still remain.
    level.setTargetValue (std::nextafter (-30.0f, 0.0f));
    EXPECT_EQ (level.getCountdown(), 60);

    level.setTargetValue (-30.01f);
    EXPECT_EQ (level.getCountdown(), 100) << "a real change restarts the ramp from where it stands";
}

TEST (LevelSmoother, ResetJumpsToTheTarget)
{
    LevelSmoother level;
    level.reset (100);
    level.setTargetValue (-30.0f);
    level.skip (10);

    // reset() ends a running ramp at its target and stores the new length for later targets.
    level.reset (50);
    EXPECT_EQ (level.getCurrentValue(), -30.0f);
    EXPECT_EQ (level.getCountdown(), 0);
    EXPECT_EQ (level.getRampLength(), 50);
}

TEST (LevelSmoother, ZeroDecibelsAsTargetOrAsStartIsTakenAtOnce)
{
    LevelSmoother level;
    level.reset (100);

    // A multiplicative step can neither start from nor reach zero, so 0 dB skips the ramp both
    // ways. The ramp from -12 after it must stay finite and between its ends.
    level.setTargetValue (0.0f);
    EXPECT_EQ (level.getCurrentValue(), 0.0f);

    level.setTargetValue (-12.0f);
    EXPECT_EQ (level.getCurrentValue(), -12.0f);

    level.setTargetValue (-24.0f);
    level.skip (50);
    EXPECT_FALSE (std::isnan (level.getCurrentValue()));
    EXPECT_LT (level.getCurrentValue(), -12.0f);
    EXPECT_GT (level.getCurrentValue(), -24.0f);
}
