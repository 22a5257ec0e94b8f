#include "PairScenarios.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

extern char** environ;

namespace scenarios
{
    namespace fs = std::filesystem;

    //==============================================================================
    // The vocabulary

    Step openTrack() { return { Step::Kind::openTrack }; }
    Step saveProject() { return { Step::Kind::saveProject }; }
    Step reopen (std::vector<int> order) { return { Step::Kind::reopen, 0, std::move (order) }; }
    Step reopenInNewProcess (std::vector<int> order) { return { Step::Kind::reopenInNewProcess, 0, std::move (order) }; }
    Step rebuild (int track) { return { Step::Kind::rebuild, track }; }
    Step removeTrack (int track) { return { Step::Kind::removeTrack, track }; }
    Step closeProject() { return { Step::Kind::closeProject }; }
    Step keepState (int track, std::string label) { return { Step::Kind::keepState, track, {}, std::move (label) }; }
    Step restoreState (int track, std::string label) { return { Step::Kind::restoreState, track, {}, std::move (label) }; }
    Step hostBypass (int track, bool bypassed) { return { Step::Kind::hostBypass, track, {}, {}, bypassed ? 1.0f : 0.0f }; }
    Step ownBypass (int track, bool bypassed) { return { Step::Kind::ownBypass, track, {}, {}, bypassed ? 1.0f : 0.0f }; }
    Step set (int track, std::string parameterId, float value) { return { Step::Kind::set, track, {}, std::move (parameterId), value }; }
    Step expect (std::vector<float> gains) { return { Step::Kind::expect, 0, {}, {}, 0.0f, std::move (gains) }; }

    namespace
    {
        template <typename Value>
        std::string listOf (const std::vector<Value>& values)
        {
            std::ostringstream text;
            text << '{';

            for (size_t i = 0; i < values.size(); ++i)
                text << (i > 0 ? ", " : "") << values[i];

            text << '}';
            return text.str();
        }

        std::string onOff (float value) { return value > 0.5f ? "true" : "false"; }
    }

    std::string describe (const Step& step)
    {
        const auto track = std::to_string (step.track);

        switch (step.kind)
        {
            case Step::Kind::openTrack:          return "openTrack()";
            case Step::Kind::saveProject:        return "saveProject()";
            case Step::Kind::reopen:             return "reopen(" + listOf (step.order) + ")";
            case Step::Kind::reopenInNewProcess: return "reopenInNewProcess(" + listOf (step.order) + ")";
            case Step::Kind::rebuild:            return "rebuild(" + track + ")";
            case Step::Kind::removeTrack:        return "removeTrack(" + track + ")";
            case Step::Kind::closeProject:       return "closeProject()";
            case Step::Kind::keepState:          return "keepState(" + track + ", \"" + step.name + "\")";
            case Step::Kind::restoreState:       return "restoreState(" + track + ", \"" + step.name + "\")";
            case Step::Kind::hostBypass:         return "hostBypass(" + track + ", " + onOff (step.value) + ")";
            case Step::Kind::ownBypass:          return "ownBypass(" + track + ", " + onOff (step.value) + ")";
            case Step::Kind::expect:             return "expect(" + listOf (step.gains) + ")";
            case Step::Kind::set:
            {
                std::ostringstream text;
                text << "set(" << track << ", \"" << step.name << "\", " << step.value << ")";
                return text.str();
            }
        }

        return "an unknown step";
    }

    void PrintTo (const Scenario& scenario, std::ostream* os)
    {
        *os << scenario.description;
    }

    //==============================================================================
    // The table

    namespace
    {
        using Steps = std::vector<Step>;

        Steps operator+ (Steps first, const Steps& then)
        {
            first.insert (first.end(), then.begin(), then.end());
            return first;
        }

        constexpr float m6 = minus6dB;
        constexpr float p6 = plus6dB;

        // Two tracks, saved: the first is the primary and plays, the second is the secondary and is muted.
        Steps freshPair()
        {
            return { openTrack(), openTrack(), saveProject(), expect ({ 1, 0 }) };
        }

        // The primary's own track audible at -6 dB, the secondary's muted with a +6 dB trim, all set in
        // the primary's window. The secondary's mute and trim go through the primary's partner proxy,
        // which links a moment after the pair forms; the mute is set first so that the trim, which a
        // link overwrites, is set once it has linked.
        Steps primaryAudible()
        {
            return freshPair() + Steps {
                set (0, "gainL", -6), expect ({ m6, 0 }),
                set (0, "mutedR", 0), expect ({ 0, 1 }),
                set (0, "gainR", 6), expect ({ 0, p6 }),
                set (0, "mutedL", 0), expect ({ m6, 0 }),
            };
        }

        // The same pair left with the secondary's track audible.
        Steps workedPair()
        {
            return primaryAudible() + Steps { set (0, "mutedL", 1), expect ({ 0, p6 }) };
        }

        // The primary still drives the secondary: a swap back and forth, and a new trim, reach it.
        Steps drivesTail()
        {
            return {
                set (0, "mutedL", 0), expect ({ m6, 0 }),
                set (0, "gainR", -6),
                set (0, "mutedR", 0), expect ({ 0, m6 }),
            };
        }

        template <typename Switch>
        Steps primarySwitchedOffAndOn (Switch bypass)
        {
            return workedPair() + Steps {
                bypass (0, true), expect ({ 1, p6 }),
                bypass (0, false), expect ({ 0, p6 }),
            } + drivesTail();
        }

        template <typename Switch>
        Steps savedWithThePrimarySwitchedOff (Switch bypass, std::vector<int> order)
        {
            return primaryAudible() + Steps {
                bypass (0, true), expect ({ 1, 0 }),
                saveProject(),
                reopenInNewProcess (std::move (order)), expect ({ 1, 0 }),
                bypass (0, false), expect ({ m6, 0 }),
            } + drivesTail();
        }

        Steps threeTracks()
        {
            return freshPair() + Steps { openTrack(), saveProject() };
        }
    }

    const std::vector<Scenario>& pairScenarios()
    {
        static const std::vector<Scenario> table {
            { "ReopenedInTheSameProcessPrimaryFirst",
              "reopened in the same process, the primary restored first",
              workedPair() + Steps { saveProject(), reopen ({ 0, 1 }), expect ({ 0, p6 }) } + drivesTail() },

            { "ReopenedInTheSameProcessSecondaryFirst",
              "reopened in the same process, the secondary restored first",
              workedPair() + Steps { saveProject(), reopen ({ 1, 0 }), expect ({ 0, p6 }) } + drivesTail() },

            { "ReopenedInANewProcessPrimaryFirst",
              "reopened in a new process, the primary restored first",
              workedPair() + Steps { saveProject(), reopenInNewProcess ({ 0, 1 }), expect ({ 0, p6 }) } + drivesTail() },

            { "ReopenedInANewProcessSecondaryFirst",
              "reopened in a new process, the secondary restored first",
              workedPair() + Steps { saveProject(), reopenInNewProcess ({ 1, 0 }), expect ({ 0, p6 }) } + drivesTail() },

            { "PrimaryRebuilt",
              "the primary rebuilt by a JUCE-based host",
              workedPair() + Steps { rebuild (0), expect ({ 0, p6 }) } + drivesTail() },

            { "SecondaryRebuilt",
              "the secondary rebuilt by a JUCE-based host",
              workedPair() + Steps { rebuild (1), expect ({ 0, p6 }) } + drivesTail() },

            { "BothRebuiltSecondaryFirst",
              "both rebuilt, the secondary first",
              workedPair() + Steps { rebuild (1), rebuild (0), expect ({ 0, p6 }) } + drivesTail() },

            { "HostSwitchesThePrimaryOffAndOn",
              "the host's switch on the primary off and back on",
              primarySwitchedOffAndOn (hostBypass) },

            { "HostSwitchesTheSecondaryOffAndOn",
              "the host's switch on the secondary off and back on",
              workedPair() + Steps {
                  hostBypass (1, true), expect ({ 0, 1 }),
                  hostBypass (1, false), expect ({ 0, p6 }),
              } + drivesTail() },

            { "PrimarysOwnBypassOnAndOff",
              "the primary's own Bypass on and off",
              primarySwitchedOffAndOn (ownBypass) },

            { "NewPairAfterAnEarlierOneClosed",
              "a new pair after an earlier one closed starts with the primary audible",
              workedPair() + Steps { closeProject(), openTrack(), openTrack(), saveProject(), expect ({ 1, 0 }) } },

            { "ThreeTracksTheAudiblePrimaryRemoved",
              "three tracks, the audible primary removed",
              threeTracks() + Steps { expect ({ 1, 0, 1 }), removeTrack (0), expect ({ 0, 1 }) } },

            { "ThreeTracksTheMutedPrimaryRemoved",
              "three tracks, the muted primary removed",
              threeTracks() + Steps { set (0, "mutedL", 1), expect ({ 0, 1, 1 }), removeTrack (0), expect ({ 1, 0 }) } },

            { "ThreeTracksTheMutedSecondaryRemoved",
              "three tracks, the muted secondary removed",
              threeTracks() + Steps { expect ({ 1, 0, 1 }), removeTrack (1), expect ({ 1, 0 }) } },

            { "PrimaryRemovedAndANewTrackAdded",
              "the primary removed and a new track added",
              freshPair() + Steps { removeTrack (0), expect ({ 0 }), openTrack(), saveProject(), expect ({ 0, 1 }) } },

            { "SavedWithThePrimarySwitchedOffByTheHostNewProcessPrimaryFirst",
              "saved with the primary switched off by the host, reopened in a new process with the primary first, then switched on",
              savedWithThePrimarySwitchedOff (hostBypass, { 0, 1 }) },

            { "SavedWithThePrimarySwitchedOffByTheHostNewProcessSecondaryFirst",
              "saved with the primary switched off by the host, reopened in a new process with the secondary first, then switched on",
              savedWithThePrimarySwitchedOff (hostBypass, { 1, 0 }) },

            { "SavedWithThePrimarysOwnBypassOnNewProcessPrimaryFirst",
              "saved with the primary's own Bypass on, reopened in a new process with the primary first, then switched off",
              savedWithThePrimarySwitchedOff (ownBypass, { 0, 1 }) },

            { "SavedWithThePrimarysOwnBypassOnNewProcessSecondaryFirst",
              "saved with the primary's own Bypass on, reopened in a new process with the secondary first, then switched off",
              savedWithThePrimarySwitchedOff (ownBypass, { 1, 0 }) },

            { "OwnBypassKeptAcrossAReopenWithTheHostsSwitchOn",
              "the own Bypass kept across a reopen while the host's switch is on",
              primaryAudible() + Steps {
                  ownBypass (0, true), expect ({ 1, 0 }),
                  saveProject(),
                  reopen ({ 0, 1 }), expect ({ 1, 0 }),
                  ownBypass (0, false), expect ({ m6, 0 }),
              } },

            // The secondary has "mutedL" on, taken from the pair, and "mutedR" on, its default.
            { "StateSavedWithBothMutesOn",
              "a state saved with both mutes on, loaded into a lone instance that then gets a partner",
              freshPair() + Steps {
                  keepState (1, "both mutes on"),
                  closeProject(),
                  openTrack(), saveProject(), expect ({ 1 }),
                  restoreState (0, "both mutes on"), expect ({ 0 }),
                  openTrack(), saveProject(), expect ({ 0, 1 }),
              } },
        };

        return table;
    }

    //==============================================================================
    // Judging a block

    float deviation (const Block& block, float gain)
    {
        if (block.input.size() != block.output.size())
            return INFINITY;

        float worst = 0.0f;

        for (size_t channel = 0; channel < block.input.size(); ++channel)
        {
            const auto& in = block.input[channel];
            const auto& out = block.output[channel];

            if (in.size() != out.size())
                return INFINITY;

            for (size_t i = 0; i < in.size(); ++i)
                worst = std::max (worst, std::abs (out[i] - gain * in[i]));
        }

        return worst;
    }

    float measuredGain (const Block& block)
    {
        double product = 0.0, energy = 0.0;

        for (size_t channel = 0; channel < block.input.size() && channel < block.output.size(); ++channel)
        {
            for (size_t i = 0; i < block.input[channel].size() && i < block.output[channel].size(); ++i)
            {
                product += (double) block.output[channel][i] * block.input[channel][i];
                energy += (double) block.input[channel][i] * block.input[channel][i];
            }
        }

        return energy > 0.0 ? (float) (product / energy) : 0.0f;
    }

    //==============================================================================
    // The player

    namespace
    {
        constexpr auto longestWait = std::chrono::seconds (5);

        constexpr int blocksThatMustHold = 20;

        const char* const resumeVariable = "TANDRELLE_SCENARIO_RESUME";

        ::testing::AssertionResult judge (const std::vector<Block>& blocks, const std::vector<float>& gains, Host& host)
        {
            bool asExpected = blocks.size() == gains.size();

            for (size_t i = 0; asExpected && i < blocks.size(); ++i)
                asExpected = deviation (blocks[i], gains[i]) <= tolerance;

            if (! asExpected)
            {
                std::vector<float> measured;

                for (const auto& block : blocks)
                    measured.push_back (measuredGain (block));

                return ::testing::AssertionFailure() << "the tracks applied " << listOf (measured)
                                                     << ", expected " << listOf (gains);
            }

            if (const auto fault = host.pairFault(); ! fault.empty())
                return ::testing::AssertionFailure() << fault;

            return ::testing::AssertionSuccess();
        }

        // Some changes reach an instance through the registry on the plug-in's message thread, so the
        // expected gains may take a while to arrive, and the roles may move the tracks on the way (a
        // restored track plays as saved before its pair has formed again); what counts is where they
        // come to rest: the gains must hold for a run of blocks before the deadline.
        bool expectGains (Host& host, const std::vector<float>& gains)
        {
            const auto deadline = std::chrono::steady_clock::now() + longestWait;
            int heldFor = 0;
            auto heldSince = std::chrono::steady_clock::now();
            bool reachedOnce = false;
            auto verdict = judge (host.renderBlock(), gains, host);

            for (;;)
            {
                if (! verdict)
                    heldFor = 0;
                else if (heldFor++ == 0)
                    heldSince = std::chrono::steady_clock::now();

                reachedOnce = reachedOnce || verdict;

                if (heldFor > blocksThatMustHold && std::chrono::steady_clock::now() - heldSince >= host.restingTime())
                    return true;

                if (std::chrono::steady_clock::now() > deadline)
                {
                    ADD_FAILURE() << "after " << longestWait.count() << " s: "
                                  << (reachedOnce ? "reached, but did not hold: " : "") << verdict.message();
                    return false;
                }

                host.letTimePass();
                verdict = judge (host.renderBlock(), gains, host);
            }
        }

        // The name the host gives the track that the openTrack at the given step opens: one of its own
        // within the test, so that a name left over from an earlier track shows.
        std::string trackNameAt (const std::vector<Step>& steps, size_t index)
        {
            int opened = 0;

            for (size_t i = 0; i < index; ++i)
                opened += steps[i].kind == Step::Kind::openTrack ? 1 : 0;

            return "Track " + std::to_string (opened + 1);
        }

        //==============================================================================
        // The project on disk, between two processes

        std::string readFile (const fs::path& file)
        {
            std::ifstream stream (file, std::ios::binary);
            return { std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>() };
        }

        void writeProject (const fs::path& folder, const SavedProject& project)
        {
            std::ofstream list (folder / "tracks");

            for (size_t i = 0; i < project.size(); ++i)
            {
                list << (project[i].hostSwitchedOff ? 1 : 0) << ' ' << project[i].name << '\n';
                std::ofstream (folder / ("track-" + std::to_string (i) + ".state"), std::ios::binary) << project[i].state;
            }
        }

        SavedProject readProject (const fs::path& folder)
        {
            SavedProject project;
            std::ifstream list (folder / "tracks");
            std::string line;

            while (std::getline (list, line))
            {
                SavedTrack track;
                track.hostSwitchedOff = line.front() == '1';
                track.name = line.substr (2);
                track.state = readFile (folder / ("track-" + std::to_string (project.size()) + ".state"));
                project.push_back (std::move (track));
            }

            return project;
        }

        //==============================================================================
        // A child process that plays the rest of the test

        struct ResumePoint
        {
            size_t step;
            fs::path folder;
        };

        // Set only in a child process that this file started.
        std::optional<ResumePoint> resumePoint()
        {
            const char* value = std::getenv (resumeVariable);

            if (value == nullptr)
                return std::nullopt;

            const std::string text (value);
            const auto colon = text.find (':');
            return ResumePoint { (size_t) std::stoul (text.substr (0, colon)), text.substr (colon + 1) };
        }

        std::string currentTestName()
        {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            return std::string (test->test_suite_name()) + "." + test->name();
        }

        // The children's failures are on the same output as ours; their exit status says whether there
        // were any.
        ::testing::AssertionResult runInChildProcess (const ResumePoint& resume)
        {
            const auto filter = "--gtest_filter=" + currentTestName();
            const auto variable = std::string (resumeVariable) + "=" + std::to_string (resume.step) + ":" + resume.folder.string();

            std::vector<char*> environment;

            for (auto** entry = environ; *entry != nullptr; ++entry)
                if (std::string (*entry).rfind (std::string (resumeVariable) + "=", 0) != 0)
                    environment.push_back (*entry);

            environment.push_back (const_cast<char*> (variable.c_str()));
            environment.push_back (nullptr);

            char program[] = "/proc/self/exe";
            char* arguments[] = { program, const_cast<char*> (filter.c_str()), nullptr };

            std::cout.flush();
            std::cerr.flush();
            std::fflush (nullptr);

            pid_t child = 0;

            if (const auto error = posix_spawn (&child, program, nullptr, nullptr, arguments, environment.data()); error != 0)
                return ::testing::AssertionFailure() << "cannot start a new process: " << std::strerror (error);

            int status = 0;

            while (waitpid (child, &status, 0) < 0)
                if (errno != EINTR)
                    return ::testing::AssertionFailure() << "lost the new process: " << std::strerror (errno);

            if (WIFSIGNALED (status))
                return ::testing::AssertionFailure() << "the new process was ended by signal " << WTERMSIG (status) << "; its output is above";

            if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
                return ::testing::AssertionFailure() << "the new process failed with exit code " << WEXITSTATUS (status) << "; its output is above";

            // A filter that matched nothing would exit with success too.
            if (! fs::exists (resume.folder / "resumed"))
                return ::testing::AssertionFailure() << "the new process did not take the project up";

            return ::testing::AssertionSuccess();
        }

        void reopenInANewProcess (Host& host, size_t step)
        {
            std::string pattern = (fs::temp_directory_path() / "tandrelle-project-XXXXXX").string();
            ASSERT_NE (mkdtemp (pattern.data()), nullptr);
            const ResumePoint resume { step, pattern };

            writeProject (resume.folder, host.exportProject());

            // The host process that had the project open ends before the new one starts.
            while (host.numTracks() > 0)
                host.removeTrack (host.numTracks() - 1);

            const auto result = runInChildProcess (resume);

            std::error_code ignored;
            fs::remove_all (resume.folder, ignored);

            EXPECT_TRUE (result);
        }

        //==============================================================================
        // Answers whether the scenario goes on after the step.
        bool take (const std::vector<Step>& steps, size_t index, Host& host)
        {
            const auto& step = steps[index];
            const bool on = step.value > 0.5f;

            switch (step.kind)
            {
                case Step::Kind::openTrack:          host.openTrack (trackNameAt (steps, index)); break;
                case Step::Kind::saveProject:        host.saveProject(); break;
                case Step::Kind::reopen:             host.reopen (step.order); break;
                case Step::Kind::rebuild:            host.rebuild (step.track); break;
                case Step::Kind::removeTrack:        host.removeTrack (step.track); break;
                case Step::Kind::keepState:          host.keepState (step.track, step.name); break;
                case Step::Kind::restoreState:       host.restoreState (step.track, step.name); break;
                case Step::Kind::hostBypass:         host.hostBypass (step.track, on); break;
                case Step::Kind::ownBypass:          host.ownBypass (step.track, on); break;
                case Step::Kind::set:                host.set (step.track, step.name, step.value); break;
                case Step::Kind::expect:             return expectGains (host, step.gains);

                case Step::Kind::closeProject:
                    while (host.numTracks() > 0)
                        host.removeTrack (host.numTracks() - 1);
                    break;

                case Step::Kind::reopenInNewProcess:
                    reopenInANewProcess (host, index);
                    return false;
            }

            return true;
        }
    }

    void play (const Scenario& scenario, Host& host)
    {
        const auto& steps = scenario.steps;
        size_t first = 0;

        if (const auto resume = resumePoint())
        {
            SCOPED_TRACE ("in the new process, at step " + std::to_string (resume->step) + ": " + describe (steps.at (resume->step)));
            std::ofstream (resume->folder / "resumed") << currentTestName();

            host.importProject (readProject (resume->folder));
            host.reopen (steps.at (resume->step).order);
            first = resume->step + 1;
        }

        // A failed step ends the scenario: the steps after it assume the state it was to reach.
        for (size_t index = first; index < steps.size(); ++index)
        {
            SCOPED_TRACE ("step " + std::to_string (index) + ": " + describe (steps[index]));

            if (! take (steps, index, host) || ::testing::Test::HasFailure())
                return;
        }
    }
}
