// What the installed plug-in costs an LV2 host per block, beside the simplest LV2 effect there is:
// 64 stereo instances run one block each per iteration, at 48 kHz, first the built Tandrelle bundle,
// then lv2-examples' eg-amp as a stereo pair (two mono instances per track). The host is the lilv
// host of the integration tests, and only lilv_instance_run is timed (see Instance::runBlock).
//
// The program does not link JUCE: the plug-in's module brings its own, as in a host. It ends with the
// ratio of the two per-track costs for every block size.
#include "Lv2Host.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int numTracks = 64;
    constexpr uint32_t largestBlock = 1024;

    std::unique_ptr<lv2host::Installation> tandrelle, egAmp;

    // The instances of one kind that stand for the tracks; every one holds a block of a stereo test
    // signal (its left channel for a mono instance) in its input buffers.
    std::vector<std::unique_ptr<lv2host::Instance>> openInstances (lv2host::Installation& installation, int count)
    {
        std::vector<std::unique_ptr<lv2host::Instance>> instances;
        const auto signal = lv2host::testSignal (largestBlock);

        for (int i = 0; i < count; ++i)
        {
            auto& instance = *instances.emplace_back (std::make_unique<lv2host::Instance> (installation, sampleRate, largestBlock));
            const auto input = instance.numAudioInputs() == 1 ? std::vector<std::vector<float>> { signal[0] } : signal;

            // The first blocks do the one-off work of a new instance (joining the registry, for the
            // plug-in); run() also leaves an empty control input in place for runBlock().
            for (int block = 0; block < 4; ++block)
                instance.run (input);
        }

        // Let the plug-in's message thread deliver what the first blocks posted.
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        return instances;
    }

    void runTracks (benchmark::State& state, lv2host::Installation& installation, int instancesPerTrack)
    {
        const auto blockLength = (uint32_t) state.range (0);
        auto instances = openInstances (installation, numTracks * instancesPerTrack);

        for (auto _ : state)
            for (auto& instance : instances)
                instance->runBlock (blockLength);

        state.SetItemsProcessed (state.iterations() * numTracks * (int64_t) blockLength);
    }

    // Collects the CPU time per track and block of each benchmark for the closing table.
    class RatioReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);

            for (const auto& run : runs)
                if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
                    perTrackNs[run.run_name.function_name][std::stoi (run.run_name.args)] = run.GetAdjustedCPUTime() / numTracks;
        }

        void printRatios() const
        {
            const auto ours = perTrackNs.find ("Tandrelle");
            const auto reference = perTrackNs.find ("EgAmpPair");

            if (ours == perTrackNs.end() || reference == perTrackNs.end())
                return;

            std::printf ("\nPer track and block (CPU ns), %d stereo tracks at %.0f Hz:\n", numTracks, sampleRate);
            std::printf ("%8s %12s %14s %8s\n", "block", "Tandrelle", "eg-amp pair", "ratio");

            for (const auto& [block, ns] : ours->second)
                if (const auto r = reference->second.find (block); r != reference->second.end())
                    std::printf ("%8d %12.1f %14.1f %7.2fx\n", block, ns, r->second, ns / r->second);
        }

    private:
        std::map<std::string, std::map<int, double>> perTrackNs;
    };
}

static void Tandrelle (benchmark::State& state) { runTracks (state, *tandrelle, 1); }
static void EgAmpPair (benchmark::State& state) { runTracks (state, *egAmp, 2); }

BENCHMARK (Tandrelle)->Arg (32)->Arg (64)->Arg (256)->Arg (1024)->Unit (benchmark::kNanosecond);
BENCHMARK (EgAmpPair)->Arg (32)->Arg (64)->Arg (256)->Arg (1024)->Unit (benchmark::kNanosecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    tandrelle = std::make_unique<lv2host::Installation> (TANDRELLE_LV2_BUNDLE, TANDRELLE_LV2_URI);
    egAmp = std::make_unique<lv2host::Installation> (EG_AMP_BUNDLE, "http://lv2plug.in/plugins/eg-amp");

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();

    benchmark::Shutdown();
    egAmp.reset();
    tandrelle.reset();
    return 0;
}
