#pragma once

#include <atomic>

// The audio path's loop over the samples of a block.
namespace gainloop
{
    // Every sample of a channel times the gain, written back, and the float square of each result
    // added to the channel's double sum in sample order. The gain is loaded for every sample, so a
    // change that lands mid-block applies from the next sample. The sums are locals, which the
    // compiler keeps in registers: kept where samples are written, they would be stored and read back
    // at every sample.
    inline void applyGainTo (float& sample, float gain, double& sum) noexcept
    {
        const auto x = sample * gain;
        sample = x;
        sum += x * x;
    }

    // A pair of channels in one pass: two chains of additions that the processor runs side by side.
    inline void applyGainAndSumSquares (float* left, float* right, int numSamples, const std::atomic<float>& gain,
                                 double& leftSum, double& rightSum) noexcept
    {
        double l = 0.0, r = 0.0;

        for (auto i = 0; i < numSamples; ++i)
        {
            const auto g = gain.load();
            applyGainTo (left[i], g, l);
            applyGainTo (right[i], g, r);
        }

        leftSum = l;
        rightSum = r;
    }

    inline void applyGainAndSumSquares (float* samples, int numSamples, const std::atomic<float>& gain, double& sum) noexcept
    {
        double s = 0.0;

        for (auto i = 0; i < numSamples; ++i)
            applyGainTo (samples[i], gain.load(), s);

        sum = s;
    }
}
