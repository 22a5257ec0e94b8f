// What host automation adds to a block. JUCE's LV2 wrapper applies every parameter message inside
// run(), and AU hosts deliver automation on the render thread: the parameter's listeners run right
// before processBlock, on the same thread.
//  - SteadyBlock: processBlock of a linked primary whose parameters do not change.
//  - AutomatedBlock: the same, with one parameter written by the host before every block ("gainL",
//    "mutedL", "gainR" or "mutedR", named in the label).
#include "core/PluginProcessor.h"
#include "core/remote.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>

namespace
{
    constexpr double sampleRate = 48000.0;
    const std::array<const char*, 4> automatedParameters { "gainL", "mutedL", "gainR", "mutedR" };

    // A primary and a secondary, registered and linked, as in a project that compares two tracks.
    struct LinkedPair
    {
        explicit LinkedPair (int blockSize)
        {
            for (auto& processor : processors)
            {
                processor = std::make_unique<LocalProcessor>();
                processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
                processor->prepareToPlay (sampleRate, blockSize);
                juce::MemoryBlock state;
                processor->getStateInformation (state);
            }

            // The link forms on the message thread.
            while (! primary().getRemoteProcessor().isLinked())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        LocalProcessor& primary() { return *processors[0]; }

        std::array<std::unique_ptr<LocalProcessor>, 2> processors;
    };

    juce::AudioBuffer<float> stereoBlock (int blockSize)
    {
        juce::AudioBuffer<float> block (2, blockSize);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (ch, i, 0.25f * (float) std::sin (0.05 * i + ch));

        return block;
    }
}

static void SteadyBlock (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    LinkedPair pair (blockSize);
    auto block = stereoBlock (blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
        pair.primary().processBlock (block, midi);

    benchmark::DoNotOptimize (pair.primary().getRMSValue (0));
}

static void AutomatedBlock (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto* parameterID = automatedParameters[(size_t) state.range (1)];
    LinkedPair pair (blockSize);
    auto block = stereoBlock (blockSize);
    juce::MidiBuffer midi;
    auto* parameter = pair.primary().getParameterTree().getParameter (parameterID);
    const auto isMute = juce::String (parameterID).startsWith ("muted");
    long long iteration = 0;

    for (auto _ : state)
    {
        const auto value = isMute ? (float) (iteration & 1) : -6.0f + 0.01f * (float) (iteration % 1201);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        pair.primary().processBlock (block, midi);
        ++iteration;
    }

    state.SetLabel (parameterID);
    benchmark::DoNotOptimize (pair.primary().getRMSValue (0));
}

BENCHMARK (SteadyBlock)->Arg (64)->Arg (256);
BENCHMARK (AutomatedBlock)->ArgsProduct ({ { 64, 256 }, { 0, 1, 2, 3 } });
