/*
 * Drives single plug-in instances through the test host and checks the audio path. It covers gain
 * and mute on every sample, and host bypass leaving a block untouched while the meters freeze. It
 * also covers the dB level the meters report, how that level ramps between blocks, and the floor
 * for silence, muting and empty blocks. Mono layouts and a level of exactly 0 dB are covered too.
 * The last test compares each rendered block and level, bit for bit, with a reference that applies
 * the per-sample rule one channel at a time.
 */
#include "RegistryTest.h"

#include "core/Decibels.h"
#include "core/LevelSmoother.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
    // Compares raw bytes rather than float values, so 0.0 and -0.0 differ and NaNs with equal bits
    // match; buffers of different shapes never match.
    bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

    // Every input channel gets the same constant, so a value of 0.1 measures -20 dB RMS on each of
    // them; only the level after the last block is returned.
    float levelAfterBlocks (testhost::PluginInstance& instance, int blocks, int blockSize, float value, int channel = 0)
    {
        for (int i = 0; i < blocks; ++i)
        {
            auto block = testhost::constantBlock (instance.processor().getTotalNumInputChannels(), blockSize, value);
            instance.render (block);
        }

        return instance.processor().getRMSValue (channel);
    }
}

using AudioPath = testhost::RegistryTest;

TEST_F (AudioPath, AppliesGainAndMuteToEverySampleOfEveryChannel)
{
    struct Case
    {
        const char* what;
        juce::AudioChannelSet layout;
        float gainDb;
        bool muted;
        float factor;
    };

    // Each factor is the dB gain as a linear gain, 10^(dB/20): -6 dB gives 0.5011872 and +6 dB
    // gives 1.9952624. The muted stereo case sets +3 dB to show that mute overrides the gain.
    const Case cases[] = {
        { "stereo, -6 dB", juce::AudioChannelSet::stereo(), -6.0f, false, 0.5011872f },
        { "stereo, 0 dB", juce::AudioChannelSet::stereo(), 0.0f, false, 1.0f },
        { "stereo, +6 dB", juce::AudioChannelSet::stereo(), 6.0f, false, 1.9952624f },
        { "stereo, muted", juce::AudioChannelSet::stereo(), 3.0f, true, 0.0f },
        { "mono, +6 dB", juce::AudioChannelSet::mono(), 6.0f, false, 1.9952624f },
        { "mono, muted", juce::AudioChannelSet::mono(), 0.0f, true, 0.0f },
    };

    for (const auto& c : cases)
    {
        testhost::PluginInstance instance (c.layout);
        instance.automate ("gainL", c.gainDb);
        instance.automate ("mutedL", c.muted ? 1.0f : 0.0f);
        instance.prepare();

        const auto channels = c.layout.size();
        const auto input = testhost::sineBlock (channels, 512, 0.8f);
        auto block = input;
        instance.render (block);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (block.getSample (ch, i), input.getSample (ch, i) * c.factor) << c.what << " ch " << ch << " sample " << i;
    }
}

TEST_F (AudioPath, ABypassedBlockStaysBitIdenticalAndTheMetersFreeze)
{
    testhost::PluginInstance instance;
    instance.automate ("mutedL", 1.0f);
    instance.automate ("gainL", 4.0f);
    instance.prepare();

    instance.automate ("mutedL", 0.0f);
    const auto before = levelAfterBlocks (instance, 5, 441, 0.1f);

    // Mute and a 4 dB gain are both set before bypass, so any block that either of them touched
    // would fail to match its input.
    instance.automate ("mutedL", 1.0f);
    instance.setHostBypass (true);

    const auto input = testhost::sineBlock (2, 441, 0.9f);
    auto block = input;
    instance.render (block);

    EXPECT_TRUE (bitIdentical (block, input));
    // A constant block drives both channels alike, so both frozen levels must equal the single
    // reading taken before the bypass.
    EXPECT_EQ (instance.processor().getRMSValue (0), before);
    EXPECT_EQ (instance.processor().getRMSValue (1), before);
}

TEST_F (AudioPath, AFullScaleSineMeasuresMinusThreeDecibels)
{
    testhost::PluginInstance instance;
    instance.prepare (44100.0, 512);

    for (int i = 0; i < 40; ++i)
    {
        auto block = testhost::sineBlock (2, 512, 1.0f, 8);
        instance.render (block);
    }

    // A sine's RMS is its peak over √2, so a full-scale sine reads 20·log10(1/√2) ≈ -3.0103 dB; 40
    // blocks give the ramp time to land.
    EXPECT_NEAR (instance.processor().getRMSValue (0), -3.0103f, 0.001f);
    EXPECT_NEAR (instance.processor().getRMSValue (1), -3.0103f, 0.001f);
}

TEST_F (AudioPath, TheLevelRampsGeometricallyAndLandsOnItsTargetAfterRampLengthSamples)
{
    // 44.1 kHz gives ramps of 13230 samples; 441-sample blocks of a level of -20 dB.
    testhost::PluginInstance instance;
    instance.prepare (44100.0, 441);

    EXPECT_EQ (levelAfterBlocks (instance, 1, 441, 0.1f), -60.0f) << "the first block only sets the target";
    // The second block moves the level 441/13230 of the way, geometrically: -60·(20/60)^(1/30) ≈
    // -57.84 dB.
    EXPECT_NEAR (levelAfterBlocks (instance, 1, 441, 0.1f), -60.0f * std::pow (20.0f / 60.0f, 441.0f / 13230.0f), 1.0e-3f);
    EXPECT_NEAR (instance.processor().getRMSValue (0), -57.84f, 0.01f);

    // A steady level keeps the running ramp going instead of restarting it.
    EXPECT_NE (levelAfterBlocks (instance, 28, 441, 0.1f), -20.0f) << "29 blocks after the first: not there yet";
    // The ramp takes 13230/441 = 30 steps. The second block made the first step, the 28 blocks
    // above made steps 2 to 29, and this block makes the 30th.
    EXPECT_EQ (levelAfterBlocks (instance, 1, 441, 0.1f), -20.0f) << "lands exactly at the 30th";
}

TEST_F (AudioPath, ReleaseThenPrepareShowsSilenceAtOnce)
{
    testhost::PluginInstance instance;
    instance.prepare();
    levelAfterBlocks (instance, 40, 512, 0.5f);
    // A constant 0.5 is about -6.02 dB, so a level above -7 shows that the ramp has settled near
    // it.
    ASSERT_GT (instance.processor().getRMSValue (0), -7.0f);

    instance.release();
    EXPECT_GT (instance.processor().getRMSValue (0), -7.0f) << "the shown level stays until processing resumes";

    instance.prepare();
    // After prepare, both channels show the -60 dB floor again before any block is rendered.
    EXPECT_EQ (instance.processor().getRMSValue (0), -60.0f);
    EXPECT_EQ (instance.processor().getRMSValue (1), -60.0f);
}

TEST_F (AudioPath, SilenceMutingAndEmptyBlocksGiveTheFloor)
{
    testhost::PluginInstance instance;
    instance.prepare();

    // Silence would be minus infinity in dB; the reported level stops at the -60 dB floor instead.
    EXPECT_EQ (levelAfterBlocks (instance, 40, 512, 0.0f), -60.0f);

    levelAfterBlocks (instance, 40, 512, 0.5f);
    instance.automate ("mutedL", 1.0f);
    EXPECT_EQ (levelAfterBlocks (instance, 40, 512, 0.5f), -60.0f);

    instance.automate ("mutedL", 0.0f);
    const auto level = levelAfterBlocks (instance, 3, 512, 0.5f);
    EXPECT_EQ (levelAfterBlocks (instance, 1, 0, 0.5f), level) << "an empty block moves no level";
}

TEST_F (AudioPath, MonoMetersOneChannelAndLeavesTheOtherAtTheFloor)
{
    testhost::PluginInstance instance (juce::AudioChannelSet::mono());
    // Before any block is processed without bypass, the processor reports two channels, whatever
    // the layout.
    EXPECT_EQ (instance.processor().getNumChannels(), 2) << "before any block";

    instance.prepare();
    instance.setHostBypass (true);
    levelAfterBlocks (instance, 3, 512, 0.5f);
    EXPECT_EQ (instance.processor().getNumChannels(), 2) << "every block so far bypassed";

    instance.setHostBypass (false);
    levelAfterBlocks (instance, 40, 512, 0.5f);
    EXPECT_EQ (instance.processor().getNumChannels(), 1);
    // A constant 0.5 on the single channel reads 20·log10(0.5) ≈ -6.0206 dB, while the unused
    // second channel stays at the floor.
    EXPECT_NEAR (instance.processor().getRMSValue (0), -6.0206f, 0.001f);
    EXPECT_EQ (instance.processor().getRMSValue (1), -60.0f);
}

TEST_F (AudioPath, ALevelAboveZeroKeepsItsSignDuringTheRamp)
{
    testhost::PluginInstance instance;
    instance.prepare (44100.0, 441);
    ASSERT_NEAR (levelAfterBlocks (instance, 40, 441, std::pow (10.0f, -0.5f)), -10.0f, 1.0e-3f);

    // 10^0.1 as a constant measures exactly +2 dB, so the ramp runs from -10 dB to a target above
    // zero.
    const auto plusTwoDb = std::pow (10.0f, 0.1f);

    // The block that measures +2 dB sets the target; the 30 blocks after it make up the ramp.
    for (int block = 0; block < 30; ++block)
    {
        const auto level = levelAfterBlocks (instance, 1, 441, plusTwoDb);
        // Throughout the ramp the level stays between -10 and -2 dB, never crossing zero until the
        // final step lands on +2.
        EXPECT_LE (level, -2.0f) << block;
        EXPECT_GE (level, -10.0001f) << block;
    }

    EXPECT_NEAR (levelAfterBlocks (instance, 1, 441, plusTwoDb), 2.0f, 1.0e-4f);
}

TEST_F (AudioPath, AFullScaleConstantLevelOfExactlyZeroDecibelsNeverTurnsToNaN)
{
    testhost::PluginInstance instance;
    instance.prepare (44100.0, 441);
    levelAfterBlocks (instance, 5, 441, 0.1f);

    for (int block = 0; block < 40; ++block)
    {
        // A constant 1.0 measures exactly 0 dB; every block on the way to it is checked for NaN,
        // and then every block on the way back to -20 dB.
        const auto level = levelAfterBlocks (instance, 1, 441, 1.0f);
        ASSERT_FALSE (std::isnan (level)) << block;
    }

    EXPECT_EQ (instance.processor().getRMSValue (0), 0.0f);

    for (int block = 0; block < 40; ++block)
        ASSERT_FALSE (std::isnan (levelAfterBlocks (instance, 1, 441, 0.1f))) << block;

    EXPECT_NEAR (instance.processor().getRMSValue (0), -20.0f, 1.0e-4f) << "and it leaves 0 dB again";
}

// The audio path takes every input channel of a block in one pass. Whatever the grouping, each sample
// must come out as the rule for one sample makes it, and each channel's level must be the one its own
// sum of squares gives: bit for bit, for every block size a host hands over, while the gain and the
// mute change between blocks.
namespace
{
    // The rule for one sample, one channel after the other: the sample times the gain, and its float
    // square added to the channel's double sum; the level from the root of the mean.
    struct ReferencePath
    {
        explicit ReferencePath (double sampleRate)
        {
            for (auto& level : levels)
                level.reset (LevelSmoother::rampLengthFor (sampleRate));
        }

        void render (juce::AudioBuffer<float>& buffer, float gain)
        {
            const auto numSamples = buffer.getNumSamples();

            // Each level advances over this block before its new target is set, so a block's own
            // measurement only moves the level from the next block on, as the ramp test shows.
            for (auto& level : levels)
                level.skip (numSamples);

            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            {
                auto* samples = buffer.getWritePointer (channel);
                double sum = 0.0;

                for (int i = 0; i < numSamples; ++i)
                {
                    const auto x = samples[i] * gain;
                    samples[i] = x;
                    sum += x * x;
                }

                // A mono buffer never sets levels[1], so the channel 1 check below needs the
                // plug-in's unused second level to equal that untouched smoother.
                levels[(size_t) channel].setTargetValue (decibels::fromGain ((float) std::sqrt (sum / numSamples)));
            }
        }

        std::array<LevelSmoother, 2> levels;
    };

    // A signal that moves from block to block and sample to sample, louder on one channel.
    juce::AudioBuffer<float> movingBlock (int numChannels, int numSamples, int blockIndex)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        // The seed depends only on the block index, so every block size and layout gets the same
        // noise for a given block, and reruns repeat it.
        juce::Random random (blockIndex + 1);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (ch, i, (ch == 0 ? 0.7f : 0.2f) * (float) std::sin (0.013 * (i + 97 * blockIndex) + ch)
                                             + 0.05f * (random.nextFloat() - 0.5f));

        return buffer;
    }
}

TEST_F (AudioPath, EveryChannelComesOutAsTheRuleForOneSampleMakesItBitForBit)
{
    constexpr double sampleRate = 44100.0;
    const int blockSizes[] = { 1, 17, 32, 64, 128, 256, 441, 512, 1024, 4096 };
    const float gainsDb[] = { -6.0f, 0.0f, 2.37f, -1.11f, 6.0f };

    for (const auto& layout : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        for (const auto blockSize : blockSizes)
        {
            SCOPED_TRACE (layout.getDescription() + ", blocks of " + juce::String (blockSize));
            testhost::PluginInstance instance (layout);
            instance.prepare (sampleRate, blockSize);
            ReferencePath reference (sampleRate);

            for (int blockIndex = 0; blockIndex < 12; ++blockIndex)
            {
                // Between blocks the host moves the gain, and every third block the mute.
                instance.automate ("gainL", gainsDb[(size_t) blockIndex % std::size (gainsDb)]);
                instance.automate ("mutedL", blockIndex % 3 == 2 ? 1.0f : 0.0f);
                // The gain is read back from the processor after automation, so the reference
                // multiplies by exactly the float the plug-in applies, not a value recomputed from
                // dB.
                const auto gain = instance.processor().isMuted() ? 0.0f : instance.processor().getGain();

                auto rendered = movingBlock (layout.size(), blockSize, blockIndex);
                auto expected = rendered;
                instance.render (rendered);
                reference.render (expected, gain);

                ASSERT_TRUE (bitIdentical (rendered, expected)) << "block " << blockIndex;

                // The levels are compared as bits, so 0.0 and -0.0 would differ and a NaN would
                // only match a NaN with the same bits.
                for (int channel = 0; channel < 2; ++channel)
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (instance.processor().getRMSValue (channel)),
                               std::bit_cast<std::uint32_t> (reference.levels[(size_t) channel].getCurrentValue()))
                        << "block " << blockIndex << ", level of channel " << channel;
            }
        }
    }
}
