// What the installed plug-in costs an LV2 host per block, beside two effects a Linux user could run on
// the same tracks instead: lv2-examples' eg-amp, the simplest LV2 effect there is, as a stereo pair (two
// mono instances per track), and x42's stereo balance, a stereo trim. 64 stereo tracks at 48 kHz through
// the integration tests' lilv host; only lilv_instance_run is timed.
//
// A shared machine drifts (other guests, clock changes), so the plug-ins are not measured one after the
// other: every round runs one block of every track through each of them in turn, in an order that
// rotates from round to round, and each round gives one ratio per reference. The closing table gives the
// medians of those ratios with their interquartile range, in the README's layout.
//
// Every round feeds the next block of a signal whose level moves, the same for every plug-in, as music
// does: a meter that settles on a constant block would cost less than it does in use. The gain is a
// trim away from 0 dB in every plug-in, so that none of them takes a unity-gain shortcut; the automated
// rows move it before every block, through a patch:Set message for Tandrelle and through the control
// port for x42 balance, both written before the timed run.
//
// The program does not link JUCE: the plug-in's module brings its own, as in a host.
#include "Lv2Host.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int numTracks = 64;
    constexpr uint32_t largestBlock = 1024;
    constexpr float steadyGainDb = -3.0f;

    // A ramp across the trims' common range, one step per block, so that every block brings a new value.
    float automatedGainDb (long long round) { return -6.0f + 0.01f * (float) (round % 1201); }

    //==============================================================================
    // Two seconds of stereo material: two partials per channel and a little noise, under an envelope
    // that sweeps the level over 20 dB three times a second, so that even 32-sample blocks differ in
    // level. Each track reads it from its own starting point, so the tracks differ too.
    class MovingSignal
    {
    public:
        MovingSignal()
        {
            constexpr double twoPi = 6.283185307179586;
            std::minstd_rand noise (0x7a11);
            std::uniform_real_distribution<float> jitter (-0.02f, 0.02f);

            for (auto& channel : channels)
                channel.resize (length);

            for (uint32_t i = 0; i < length; ++i)
            {
                const auto t = (double) i / sampleRate;
                const auto envelope = 0.05 + 0.45 * (0.5 + 0.5 * std::sin (twoPi * 3.1 * t)) * (0.6 + 0.4 * std::sin (twoPi * 0.7 * t));
                channels[0][i] = (float) (envelope * (0.7 * std::sin (twoPi * 220.0 * t) + 0.3 * std::sin (twoPi * 1375.0 * t))) + jitter (noise);
                channels[1][i] = (float) (envelope * (0.6 * std::sin (twoPi * 330.0 * t + 0.3) + 0.4 * std::sin (twoPi * 2750.0 * t))) + jitter (noise);
            }
        }

        const float* block (int channel, int track, long long round, uint32_t blockLength) const
        {
            const auto start = ((unsigned long long) round * blockLength + (unsigned long long) track * 1499u) % (length - largestBlock);
            return channels[(size_t) channel].data() + start;
        }

    private:
        static constexpr uint32_t length = 2 * (uint32_t) sampleRate;
        std::array<std::vector<float>, 2> channels;
    };

    //==============================================================================
    // The instances of one plug-in that stand for the tracks, and what the host does around their timed
    // blocks. Its trim is either a parameter set by patch:Set or a control port.
    class Contender
    {
    public:
        enum class Trim { parameter, controlPort };

        Contender (std::string columnName, lv2host::Installation& installation, int instancesPerTrack,
                   Trim trimKind, const std::string& trimName, const MovingSignal& signal)
            : name (std::move (columnName)), trim (trimKind), perTrack (instancesPerTrack)
        {
            for (int i = 0; i < numTracks * perTrack; ++i)
            {
                auto& instance = *instances.emplace_back (std::make_unique<lv2host::Instance> (installation, sampleRate, largestBlock));

                if (trim == Trim::parameter)
                    trimProperty = instance.parameterProperty (trimName);
                else if (auto* port = instance.controlInput (trimName))
                    trimPorts.push_back (port);
                else
                    throw std::runtime_error (name + " has no control port '" + trimName + "'");
            }

            // The first blocks do the one-off work of a new instance (joining the registry, for
            // Tandrelle); the plug-in's message thread then delivers what they posted.
            for (long long round = 0; round < 4; ++round)
                runUntimed (signal, round, largestBlock);

            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        }

        const std::string& columnName() const { return name; }

        // Every row starts from the same state, whatever the rows before it left.
        void holdTrimAt (float gainDb, const MovingSignal& signal, uint32_t blockLength)
        {
            setTrim (gainDb);

            for (long long round = 0; round < 4; ++round)
            {
                runUntimed (signal, round, blockLength);

                if (trim == Trim::parameter)
                    for (auto& instance : instances)
                        instance->clearControlInput();
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        // Puts the round's block of every track in place, as the host's previous stage would.
        void loadBlock (const MovingSignal& signal, long long round, uint32_t blockLength)
        {
            for (size_t i = 0; i < instances.size(); ++i)
            {
                auto& instance = *instances[i];
                const auto track = (int) (i / (size_t) perTrack);

                for (uint32_t channel = 0; channel < instance.numAudioInputs(); ++channel)
                {
                    const auto signalChannel = perTrack == 2 ? (int) (i % 2) : (int) channel;
                    instance.fillInput (channel, signal.block (signalChannel, track, round, blockLength), blockLength);
                }

                instance.prepareBlock();
            }
        }

        // Changes the trim of every track for the next block.
        void setTrim (float gainDb)
        {
            if (trim == Trim::parameter)
                for (auto& instance : instances)
                    instance->putParameterChange (trimProperty, gainDb);
            else
                for (auto* port : trimPorts)
                    *port = gainDb;
        }

        // Runs the loaded block of every track and answers the time it took, per track.
        double timedBlockNs (uint32_t blockLength)
        {
            const auto start = std::chrono::steady_clock::now();

            for (auto& instance : instances)
                instance->runBlock (blockLength);

            const auto end = std::chrono::steady_clock::now();
            return std::chrono::duration<double, std::nano> (end - start).count() / numTracks;
        }

    private:
        void runUntimed (const MovingSignal& signal, long long round, uint32_t blockLength)
        {
            loadBlock (signal, round, blockLength);

            for (auto& instance : instances)
                instance->runBlock (blockLength);
        }

        std::string name;
        Trim trim;
        int perTrack;
        std::vector<std::unique_ptr<lv2host::Instance>> instances;
        LV2_URID trimProperty = 0;
        std::vector<float*> trimPorts;
    };

    //==============================================================================
    struct Spread
    {
        double median, lower, upper; // the median and the interquartile range
    };

    Spread spreadOf (std::vector<double> values)
    {
        if (values.empty())
            return { NAN, NAN, NAN };

        std::sort (values.begin(), values.end());
        const auto at = [&] (double q) { return values[(size_t) std::lround (q * (double) (values.size() - 1))]; };
        return { at (0.5), at (0.25), at (0.75) };
    }

    // What one row measured: the per-track time of each plug-in, and the first plug-in's time over each
    // other's, per round.
    struct Row
    {
        std::string motion;
        uint32_t blockLength;
        std::vector<std::string> columns;
        std::vector<std::vector<double>> perTrackNs; // [plug-in][round]

        std::vector<double> ratiosTo (size_t reference) const
        {
            std::vector<double> ratios;

            for (size_t round = 0; round < perTrackNs[0].size(); ++round)
                ratios.push_back (perTrackNs[0][round] / perTrackNs[reference][round]);

            return ratios;
        }
    };

    std::unique_ptr<lv2host::Installation> tandrelleBundle, egAmpBundle, x42BalanceBundle;
    std::unique_ptr<Contender> tandrelle, egAmpPair, x42Balance;
    std::unique_ptr<MovingSignal> material;

    // The latest run of each row: Google Benchmark runs a row a few times to find its number of rounds,
    // and reports the last one.
    std::vector<Row> rows;

    enum class Motion { steady, automated };

    void compareRoundByRound (benchmark::State& state, const std::vector<Contender*>& contenders, Motion motion)
    {
        const auto blockLength = (uint32_t) state.range (0);

        for (auto* contender : contenders)
            contender->holdTrimAt (steadyGainDb, *material, blockLength);

        Row row { motion == Motion::steady ? "steady" : "automated", blockLength, {}, std::vector<std::vector<double>> (contenders.size()) };

        for (auto* contender : contenders)
            row.columns.push_back (contender->columnName());

        long long round = 0;

        for (auto _ : state)
        {
            double roundNs = 0.0;

            for (size_t turn = 0; turn < contenders.size(); ++turn)
            {
                const auto index = (turn + (size_t) round) % contenders.size();
                auto& contender = *contenders[index];

                contender.loadBlock (*material, round, blockLength);

                if (motion == Motion::automated)
                    contender.setTrim (automatedGainDb (round));

                const auto ns = contender.timedBlockNs (blockLength);
                row.perTrackNs[index].push_back (ns);
                roundNs += ns * numTracks;
            }

            state.SetIterationTime (roundNs * 1e-9);
            ++round;
        }

        for (size_t reference = 1; reference < contenders.size(); ++reference)
            state.counters["ratio_" + contenders[reference]->columnName()] = spreadOf (row.ratiosTo (reference)).median;

        state.SetLabel (motion == Motion::automated ? "gainL / trim moved every block" : "");

        const auto sameRow = [&] (const Row& r) { return r.motion == row.motion && r.blockLength == row.blockLength; };
        std::erase_if (rows, sameRow);
        rows.push_back (std::move (row));
    }

    std::string nsCell (const Row& row, const std::string& column)
    {
        for (size_t i = 0; i < row.columns.size(); ++i)
            if (row.columns[i] == column)
                return std::to_string ((long) std::lround (spreadOf (row.perTrackNs[i]).median)) + " ns";

        return "-";
    }

    std::string ratioCell (const Row& row, const std::string& column)
    {
        char text[64];

        for (size_t i = 1; i < row.columns.size(); ++i)
        {
            if (row.columns[i] == column)
            {
                const auto spread = spreadOf (row.ratiosTo (i));
                std::snprintf (text, sizeof (text), "%.2fx (%.2f-%.2f)", spread.median, spread.lower, spread.upper);
                return text;
            }
        }

        return "-";
    }

    void printTable()
    {
        if (rows.empty())
            return;

        std::printf ("\nPer track and block: median wall time of run() over the rounds; ratio: median of the per-round\n"
                     "ratios (interquartile range). %d stereo tracks at %.0f Hz; Tandrelle built %s.\n\n",
                     numTracks, sampleRate, TANDRELLE_BUILD_DESCRIPTION);
        std::printf ("| block | trim | rounds | Tandrelle | eg-amp pair | ratio | x42 balance | ratio |\n");
        std::printf ("|---|---|---|---|---|---|---|---|\n");

        for (const auto& row : rows)
            std::printf ("| %u | %s | %zu | %s | %s | %s | %s | %s |\n", row.blockLength, row.motion.c_str(), row.perTrackNs[0].size(),
                         nsCell (row, "Tandrelle").c_str(), nsCell (row, "eg-amp_pair").c_str(), ratioCell (row, "eg-amp_pair").c_str(),
                         nsCell (row, "x42_balance").c_str(), ratioCell (row, "x42_balance").c_str());
    }
}

static void Steady (benchmark::State& state)
{
    compareRoundByRound (state, { tandrelle.get(), egAmpPair.get(), x42Balance.get() }, Motion::steady);
}

static void Automated (benchmark::State& state)
{
    compareRoundByRound (state, { tandrelle.get(), x42Balance.get() }, Motion::automated);
}

// The time Google Benchmark reports is a whole round's: every plug-in's timed blocks together.
BENCHMARK (Steady)->Arg (32)->Arg (64)->Arg (256)->Arg (1024)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (Automated)->Arg (64)->Arg (256)->UseManualTime()->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    using Trim = Contender::Trim;
    tandrelleBundle = std::make_unique<lv2host::Installation> (TANDRELLE_LV2_BUNDLE, TANDRELLE_LV2_URI);
    egAmpBundle = std::make_unique<lv2host::Installation> (EG_AMP_BUNDLE, "http://lv2plug.in/plugins/eg-amp");
    x42BalanceBundle = std::make_unique<lv2host::Installation> (X42_BALANCE_BUNDLE, "http://gareus.org/oss/lv2/balance");

    material = std::make_unique<MovingSignal>();
    tandrelle = std::make_unique<Contender> ("Tandrelle", *tandrelleBundle, 1, Trim::parameter, "gainL", *material);
    egAmpPair = std::make_unique<Contender> ("eg-amp_pair", *egAmpBundle, 2, Trim::controlPort, "gain", *material);
    x42Balance = std::make_unique<Contender> ("x42_balance", *x42BalanceBundle, 1, Trim::controlPort, "trim", *material);

    benchmark::RunSpecifiedBenchmarks();
    printTable();
    benchmark::Shutdown();

    // The instances go before the worlds that loaded their modules.
    tandrelle.reset();
    egAmpPair.reset();
    x42Balance.reset();
    tandrelleBundle.reset();
    egAmpBundle.reset();
    x42BalanceBundle.reset();
    return 0;
}
