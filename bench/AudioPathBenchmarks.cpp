// What the audio path costs per block, beside what it must cost at least:
//  - ProcessBlock: LocalProcessor::processBlock on stereo blocks, prepared at 44.1 kHz, not bypassed.
//  - SameSemanticsLoop: the per-sample work alone, with the same rules (the gain loaded atomically for
//    every sample, the float square added into a double sum, the sample written back).
//  - Copy: one plain copy of the block, the least any pass over its memory costs.
//  - PerBlockWork and its parts: what processBlock adds once per block (the denormal guard, one
//    double power per meter, a square root and a log10 per channel, two logs and an exp per
//    channel whose level changed).
#include "core/Decibels.h"
#include "core/LevelSmoother.h"
#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr int numChannels = 2;

    // Distinct host blocks taken in turn, so that the measured level changes from block to block as
    // it does in music, and every ramp of the meters restarts.
    constexpr int ringSize = 4;

    // Each block is scaled by 0.5 and 2 in turn: exact in floating point, so the signal keeps its
    // level however many millions of blocks a run takes. Neither is 0 dB.
    constexpr float gains[2] = { 0.5f, 2.0f };

    int blockOf (long long iteration) noexcept { return (int) (iteration % ringSize); }
    int gainOf (long long iteration) noexcept { return (int) ((iteration / ringSize) % 2); }

    // Stereo material around -14 dBFS: a few partials, a little noise, and a level that differs by a
    // few dB from block to block.
    std::vector<juce::AudioBuffer<float>> makeHostBlocks (int blockSize)
    {
        std::vector<juce::AudioBuffer<float>> blocks;
        juce::Random random (0x7a11);
        long long t = 0;

        for (int b = 0; b < ringSize; ++b)
        {
            juce::AudioBuffer<float> block (numChannels, blockSize);
            const auto envelope = 0.2f * (1.0f + 0.6f * (float) std::sin (1.3 * b));

            for (int i = 0; i < blockSize; ++i, ++t)
            {
                const auto seconds = (double) t / sampleRate;
                const auto tone = 0.6 * std::sin (juce::MathConstants<double>::twoPi * 110.0 * seconds)
                                + 0.3 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * seconds)
                                + 0.1 * std::sin (juce::MathConstants<double>::twoPi * 3520.0 * seconds);

                for (int ch = 0; ch < numChannels; ++ch)
                    block.setSample (ch, i, envelope * ((float) tone * (ch == 0 ? 1.0f : 0.8f)
                                                        + 0.05f * (random.nextFloat() - 0.5f)));
            }

            blocks.push_back (std::move (block));
        }

        return blocks;
    }

    std::unique_ptr<LocalProcessor> makeProcessor (int blockSize, float gain)
    {
        auto processor = std::make_unique<LocalProcessor>();
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        processor->setGain (gain);
        return processor;
    }

    //==============================================================================
    // The per-sample rules of the audio path, alone; not inlined, like the virtual call it stands beside.
    [[gnu::noinline]] void sameSemanticsLoop (juce::AudioBuffer<float>& buffer, const std::atomic<float>& gain,
                                              std::array<double, numChannels>& sums)
    {
        const auto numSamples = buffer.getNumSamples();

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            auto* samples = buffer.getWritePointer (ch);
            double sum = 0.0;

            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = samples[i] * gain.load();
                samples[i] = x;
                sum += x * x;
            }

            sums[(size_t) ch] = sum;
        }
    }

    [[gnu::noinline]] void plainCopy (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination)
    {
        for (int ch = 0; ch < source.getNumChannels(); ++ch)
            std::memcpy (destination.getWritePointer (ch), source.getReadPointer (ch),
                         sizeof (float) * (size_t) source.getNumSamples());
    }

    // Everything processBlock does once per block, in its order, without the samples.
    struct BlockFrame
    {
        std::array<LevelSmoother, numChannels> levels;
        std::atomic<int> channelCount { 2 };
        std::atomic<float> bypass { 0.0f };

        explicit BlockFrame (int rampLength)
        {
            for (auto& level : levels)
                level.reset (rampLength);
        }
    };

    [[gnu::noinline]] void perBlockWork (BlockFrame& frame, const std::array<double, numChannels>& sums, int numSamples)
    {
        if (frame.bypass.load() > 0.5f)
            return;

        juce::ScopedNoDenormals noDenormals;
        frame.channelCount.store (numChannels);

        for (auto& level : frame.levels)
            level.skip (numSamples);

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            const auto rms = (float) std::sqrt (sums[ch] / numSamples);
            frame.levels[ch].setTargetValue (decibels::fromGain (rms));
        }
    }

    // The sums that processBlock finds for each block of the ring: under the first gain, then under
    // the second gain over what the first left.
    std::array<std::array<std::array<double, numChannels>, 2>, ringSize> sumsOf (std::vector<juce::AudioBuffer<float>> blocks)
    {
        std::array<std::array<std::array<double, numChannels>, 2>, ringSize> sums {};

        for (int b = 0; b < ringSize; ++b)
        {
            for (int g = 0; g < 2; ++g)
            {
                const std::atomic<float> gain { gains[g] };
                sameSemanticsLoop (blocks[(size_t) b], gain, sums[(size_t) b][(size_t) g]);
            }
        }

        return sums;
    }
}

//==============================================================================
static void ProcessBlock (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    auto blocks = makeHostBlocks (blockSize);
    const std::array<std::unique_ptr<LocalProcessor>, 2> processors { makeProcessor (blockSize, gains[0]),
                                                                     makeProcessor (blockSize, gains[1]) };
    juce::MidiBuffer midi;
    long long iteration = 0;

    for (auto _ : state)
    {
        processors[(size_t) gainOf (iteration)]->processBlock (blocks[(size_t) blockOf (iteration)], midi);
        ++iteration;
    }

    benchmark::DoNotOptimize (processors[0]->getRMSValue (0));
    state.SetItemsProcessed (state.iterations() * blockSize);
}

static void SameSemanticsLoop (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    auto blocks = makeHostBlocks (blockSize);
    const std::array<std::atomic<float>, 2> appliedGains { gains[0], gains[1] };
    std::array<double, numChannels> sums {};
    long long iteration = 0;

    for (auto _ : state)
    {
        sameSemanticsLoop (blocks[(size_t) blockOf (iteration)], appliedGains[(size_t) gainOf (iteration)], sums);
        benchmark::DoNotOptimize (sums);
        ++iteration;
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

static void Copy (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto blocks = makeHostBlocks (blockSize);
    juce::AudioBuffer<float> destination (numChannels, blockSize);
    long long iteration = 0;

    for (auto _ : state)
    {
        plainCopy (blocks[(size_t) blockOf (iteration)], destination);
        benchmark::ClobberMemory();
        ++iteration;
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

// The per-block work with a level that changes every block, as in ProcessBlock.
static void PerBlockWork (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto sums = sumsOf (makeHostBlocks (blockSize));
    BlockFrame frame (LevelSmoother::rampLengthFor (sampleRate));
    long long iteration = 0;

    for (auto _ : state)
    {
        perBlockWork (frame, sums[(size_t) blockOf (iteration)][(size_t) gainOf (iteration)], blockSize);
        ++iteration;
    }

    benchmark::DoNotOptimize (frame.levels[0].getCurrentValue());
}

// The per-block work on a steady tone once its meter has settled: the target stays, so no ramp
// restarts (no logs, no exp) and the advance lands on the target at once (no power).
static void PerBlockWorkSteadyLevel (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto sums = sumsOf (makeHostBlocks (blockSize))[0][0];
    BlockFrame frame (LevelSmoother::rampLengthFor (sampleRate));

    for (int settling = 0; frame.levels[0].getCountdown() > 0 || settling < 2; ++settling)
        perBlockWork (frame, sums, blockSize);

    for (auto _ : state)
        perBlockWork (frame, sums, blockSize);

    benchmark::DoNotOptimize (frame.levels[0].getCurrentValue());
}

// The parts of the per-block work, each for both channels.
static void PerBlockPart_DenormalGuard (benchmark::State& state)
{
    for (auto _ : state)
    {
        juce::ScopedNoDenormals noDenormals;
        benchmark::ClobberMemory();
    }
}

// processBlock publishes the channel count with a sequentially consistent store (an xchg on x86).
static void PerBlockPart_ChannelCountStore (benchmark::State& state)
{
    std::atomic<int> channelCount { 2 };

    for (auto _ : state)
    {
        channelCount.store (numChannels);
        benchmark::ClobberMemory();
    }
}

static void PerBlockPart_AdvanceTwoMeters (benchmark::State& state)
{
    double step = 0.99991;
    double n = 256.0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (step);
        benchmark::DoNotOptimize (n);
        benchmark::DoNotOptimize ((float) std::pow (step, n));
        benchmark::DoNotOptimize ((float) std::pow (step, n));
    }
}

static void PerBlockPart_TwoLevels (benchmark::State& state)
{
    double sum = 12.5;
    int n = 256;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (sum);
        benchmark::DoNotOptimize (n);
        benchmark::DoNotOptimize (decibels::fromGain ((float) std::sqrt (sum / n)));
        benchmark::DoNotOptimize (decibels::fromGain ((float) std::sqrt (sum / n)));
    }
}

static void PerBlockPart_TwoNewTargets (benchmark::State& state)
{
    std::array<LevelSmoother, numChannels> levels;

    for (auto& level : levels)
        level.reset (LevelSmoother::rampLengthFor (sampleRate));

    levels[0].setTargetValue (-30.0f);
    levels[1].setTargetValue (-30.0f);
    float targets[2] = { -12.0f, -14.0f };
    int i = 0;

    for (auto _ : state)
    {
        levels[0].setTargetValue (targets[i & 1]);
        levels[1].setTargetValue (targets[(i + 1) & 1]);
        ++i;
    }

    benchmark::DoNotOptimize (levels[0].getStepFactor());
}

#define TANDRELLE_BLOCK_SIZES Arg (32)->Arg (64)->Arg (256)->Arg (1024)

BENCHMARK (ProcessBlock)->TANDRELLE_BLOCK_SIZES;
BENCHMARK (SameSemanticsLoop)->TANDRELLE_BLOCK_SIZES;
BENCHMARK (Copy)->TANDRELLE_BLOCK_SIZES;
BENCHMARK (PerBlockWork)->TANDRELLE_BLOCK_SIZES;
BENCHMARK (PerBlockWorkSteadyLevel)->TANDRELLE_BLOCK_SIZES;
BENCHMARK (PerBlockPart_DenormalGuard);
BENCHMARK (PerBlockPart_ChannelCountStore);
BENCHMARK (PerBlockPart_AdvanceTwoMeters);
BENCHMARK (PerBlockPart_TwoLevels);
BENCHMARK (PerBlockPart_TwoNewTargets);
