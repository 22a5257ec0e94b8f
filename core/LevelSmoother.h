#pragma once

#include "JuceCompat.h"

#include <atomic>
#include <cmath>

// A multiplicative ramp over a level in dB, with the arithmetic of juce::SmoothedValue<float,
// Multiplicative>. Every field is atomic because the owner's render thread advances it while the
// message thread reads it and, for a secondary's meters, the primary's partner proxy resets and
// retargets it.
class LevelSmoother
{
public:
    static constexpr float silenceDb = -60.0f;

    LevelSmoother() = default;

    // A level reaches a new target in 0.3 s.
    static int rampLengthFor (double sampleRate) noexcept { return (int) std::floor (0.3 * sampleRate); }

    void reset (int newRampLength) noexcept
    {
        rampLength.store (newRampLength, std::memory_order_relaxed);
        current.store (target.load (std::memory_order_relaxed), std::memory_order_relaxed);
        countdown.store (0, std::memory_order_relaxed);
    }

    void setTargetValue (float newTarget) noexcept
    {
        if (juce_compat::approximatelyEqual (newTarget, target.load (std::memory_order_relaxed)))
            return;

        const auto length = rampLength.load (std::memory_order_relaxed);
        const auto from = current.load (std::memory_order_relaxed);

        // A geometric ramp cannot start or end at a magnitude of zero (a level of exactly 0 dB):
        // its step would be 0 or infinite and the level would turn to NaN. Such a target is taken at once.
        if (length <= 0 || newTarget == 0.0f || from == 0.0f)
        {
            jumpTo (newTarget);
            return;
        }

        target.store (newTarget, std::memory_order_relaxed);
        countdown.store (length, std::memory_order_relaxed);
        step.store (std::exp ((std::log (std::abs (newTarget)) - std::log (std::abs (from))) / (float) length),
                    std::memory_order_relaxed);
    }

    void skip (int numSamples) noexcept
    {
        const auto left = countdown.load (std::memory_order_relaxed);

        if (numSamples >= left)
        {
            jumpTo (target.load (std::memory_order_relaxed));
            return;
        }

        const auto factor = (float) std::pow ((double) step.load (std::memory_order_relaxed), (double) numSamples);
        current.store (current.load (std::memory_order_relaxed) * factor, std::memory_order_relaxed);
        countdown.store (left - numSamples, std::memory_order_relaxed);
    }

    float getCurrentValue() const noexcept { return current.load (std::memory_order_relaxed); }
    float getTargetValue() const noexcept  { return target.load (std::memory_order_relaxed); }
    int getCountdown() const noexcept      { return countdown.load (std::memory_order_relaxed); }
    int getRampLength() const noexcept     { return rampLength.load (std::memory_order_relaxed); }
    float getStepFactor() const noexcept   { return step.load (std::memory_order_relaxed); }

private:
    void jumpTo (float value) noexcept
    {
        target.store (value, std::memory_order_relaxed);
        current.store (value, std::memory_order_relaxed);
        countdown.store (0, std::memory_order_relaxed);
    }

    std::atomic<float> current { silenceDb };
    std::atomic<float> target { silenceDb };
    std::atomic<int> countdown { 0 };
    std::atomic<float> step { 0.0f };
    std::atomic<int> rampLength { 0 };
};
