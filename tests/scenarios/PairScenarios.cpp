/*
 * Scripts scenarios for a pair of plug-in instances on a host's tracks and plays them against a
 * Host, checking the gain each track applies. Steps are plain Step values made by small builder
 * functions, and describe turns each one back into the call that made it, for traces and skip
 * messages. pairScenarios assembles the named table once, from shared step sequences and generated
 * rows. play first checks that the host can take every step, then takes the steps in order. An
 * expect step renders blocks until the gains hold; a reopenInNewProcess step saves the project to
 * a temporary folder and reruns the same test in a child process, which reads its resume point
 * from an environment variable and plays on from the step after it.
 */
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

// The process environment, which runInChildProcess copies for the child without any earlier resume
// setting.
extern char** environ;

namespace scenarios
{
    namespace fs = std::filesystem;

    //==============================================================================
    // The vocabulary

    Step openTrack() { return { Step::Kind::openTrack }; }
    // The builders fill Step by position (kind, track, order, name, value, gains), so they depend
    // on the order of Step's fields; the fields a builder leaves out take their defaults. For
    // openTracksInOrder, the order lists the tracks on which instances are created, the first
    // created first.
    Step openTracksInOrder (std::vector<int> order) { return { Step::Kind::openTracksInOrder, 0, std::move (order) }; }
    Step duplicateTrack (int track) { return { Step::Kind::duplicateTrack, track }; }
    Step duplicateSavedTrack (int track) { return { Step::Kind::duplicateSavedTrack, track }; }
    Step saveProject() { return { Step::Kind::saveProject }; }
    Step reopen (std::vector<int> order) { return { Step::Kind::reopen, 0, std::move (order) }; }
    Step reopenInNewProcess (std::vector<int> order) { return { Step::Kind::reopenInNewProcess, 0, std::move (order) }; }
    Step rebuild (int track) { return { Step::Kind::rebuild, track }; }
    Step removeTrack (int track) { return { Step::Kind::removeTrack, track }; }
    Step closeProject() { return { Step::Kind::closeProject }; }
    Step keepState (int track, std::string label) { return { Step::Kind::keepState, track, {}, std::move (label) }; }
    Step restoreState (int track, std::string label) { return { Step::Kind::restoreState, track, {}, std::move (label) }; }
    // Switches are stored as value 1 or 0; take and onOff read them back as on when the value is
    // above 0.5.
    Step hostBypass (int track, bool bypassed) { return { Step::Kind::hostBypass, track, {}, {}, bypassed ? 1.0f : 0.0f }; }
    Step ownBypass (int track, bool bypassed) { return { Step::Kind::ownBypass, track, {}, {}, bypassed ? 1.0f : 0.0f }; }
    Step exclusiveMute (int track, bool on) { return { Step::Kind::exclusiveMute, track, {}, {}, on ? 1.0f : 0.0f }; }
    Step set (int track, std::string parameterId, float value) { return { Step::Kind::set, track, {}, std::move (parameterId), value }; }

    // Built by assignment, because values and then come after the fields the positional builders
    // reach. then has a default, since muteWritesInOneBlockOnAFreshPair passes only two arguments.
    Step setInOneBlock (int track, std::vector<ParameterValue> values, ThenExclusiveMute then)
    {
        Step step { Step::Kind::setInOneBlock, track };
        step.values = std::move (values);
        step.then = then;
        return step;
    }
    // One gain per track, in track order; in judge, a block count that differs from the number of
    // gains is a failure.
    Step expect (std::vector<float> gains) { return { Step::Kind::expect, 0, {}, {}, 0.0f, std::move (gains) }; }

    namespace
    {
        // Prints the values with their stream operator: { 1, 0.5f } gives "{1, 0.5}", and an empty
        // list gives "{}".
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

        // Uses the same 0.5 threshold as take, so a description shows the switch as it is played.
        std::string onOff (float value) { return value > 0.5f ? "true" : "false"; }

        // Prints each write as id=value; the first row of muteWritesInOneBlock gives "{mutedL=1,
        // mutedR=1}".
        std::string writesOf (const std::vector<ParameterValue>& values)
        {
            std::ostringstream text;
            text << '{';

            for (size_t i = 0; i < values.size(); ++i)
                text << (i > 0 ? ", " : "") << values[i].id << '=' << values[i].value;

            text << '}';
            return text.str();
        }
    }

    // Gives the builder call that makes the step, so a trace or skip message reads like the
    // scenario's own source; set (0, "gainL", -6) reads set(0, "gainL", -6).
    std::string describe (const Step& step)
    {
        const auto track = std::to_string (step.track);

        switch (step.kind)
        {
            case Step::Kind::openTrack:           return "openTrack()";
            case Step::Kind::openTracksInOrder:   return "openTracksInOrder(" + listOf (step.order) + ")";
            case Step::Kind::duplicateTrack:      return "duplicateTrack(" + track + ")";
            case Step::Kind::duplicateSavedTrack: return "duplicateSavedTrack(" + track + ")";
            case Step::Kind::saveProject:         return "saveProject()";
            case Step::Kind::reopen:              return "reopen(" + listOf (step.order) + ")";
            case Step::Kind::reopenInNewProcess:  return "reopenInNewProcess(" + listOf (step.order) + ")";
            case Step::Kind::rebuild:             return "rebuild(" + track + ")";
            case Step::Kind::removeTrack:         return "removeTrack(" + track + ")";
            case Step::Kind::closeProject:        return "closeProject()";
            case Step::Kind::keepState:           return "keepState(" + track + ", \"" + step.name + "\")";
            case Step::Kind::restoreState:        return "restoreState(" + track + ", \"" + step.name + "\")";
            case Step::Kind::hostBypass:          return "hostBypass(" + track + ", " + onOff (step.value) + ")";
            case Step::Kind::ownBypass:           return "ownBypass(" + track + ", " + onOff (step.value) + ")";
            case Step::Kind::exclusiveMute:       return "exclusiveMute(" + track + ", " + onOff (step.value) + ")";
            case Step::Kind::expect:              return "expect(" + listOf (step.gains) + ")";
            // Goes through a stream so the float prints as -6, not with the fixed six decimals of
            // std::to_string.
            case Step::Kind::set:
            {
                std::ostringstream text;
                text << "set(" << track << ", \"" << step.name << "\", " << step.value << ")";
                return text.str();
            }

            // Adds the exclusive-mute switch that follows the block, when the step asks for one.
            case Step::Kind::setInOneBlock:
                return "setInOneBlock(" + track + ", " + writesOf (step.values) + ")"
                       + (step.then == ThenExclusiveMute::on ? " then exclusiveMute(" + track + ", true)" : "");
        }

        // Reached only for a kind outside the listed cases.
        return "an unknown step";
    }

    // Google Test prints a parameter through a PrintTo found in its type's namespace; this one
    // makes the failure output name the scenario by its description.
    void PrintTo (const Scenario& scenario, std::ostream* os)
    {
        *os << scenario.description;
    }

    //==============================================================================
    // The table

    namespace
    {
        using Steps = std::vector<Step>;

        // Joins step lists, so a scenario reads as a sum such as workedPair() + Steps { … } +
        // drivesTail(). The left side is taken by value, so each + appends to a vector it owns.
        template <typename Item>
        std::vector<Item> operator+ (std::vector<Item> first, const std::vector<Item>& then)
        {
            first.insert (first.end(), then.begin(), then.end());
            return first;
        }

        // Short names for minus6dB and plus6dB, to keep the expected gain lists narrow.
        constexpr float m6 = minus6dB;
        constexpr float p6 = plus6dB;

        // Two tracks, saved: the first is the primary and plays, the second is the secondary and is muted.
        Steps freshPair()
        {
            // Once both tracks are open and saved, track 0 sounds at unity and track 1 is silent.
            return { openTrack(), openTrack(), saveProject(), expect ({ 1, 0 }) };
        }

        // The primary's own track audible at -6 dB, the secondary's muted with a +6 dB trim, all set in
        // the primary's window. The secondary's mute and trim go through the primary's partner proxy,
        // which links a moment after the pair forms; the mute is set first so that the trim, which a
        // link overwrites, is set once it has linked.
        Steps primaryAudible()
        {
            // Turning "mutedR" off moves the sound to the secondary ({0, 1}), and turning "mutedL"
            // off moves it back ({m6, 0}). Each switch mutes the other track, and each track keeps
            // its own trim.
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
            // Ends at {0, p6}, which many table rows start from.
            return primaryAudible() + Steps { set (0, "mutedL", 1), expect ({ 0, p6 }) };
        }

        // The primary still drives the secondary: a swap back and forth, and a new trim, reach it.
        Steps drivesTail()
        {
            // Starts from the secondary at +6 dB. The new trim is written while the secondary is
            // muted, so only the last expect, {0, m6}, shows that it arrived.
            return {
                set (0, "mutedL", 0), expect ({ m6, 0 }),
                set (0, "gainR", -6),
                set (0, "mutedR", 0), expect ({ 0, m6 }),
            };
        }

        // Switch is hostBypass or ownBypass, both taking a track and a bool. While the primary is
        // switched off, it passes its input at unity and the secondary keeps its +6 dB: {1, p6}.
        template <typename Switch>
        Steps primarySwitchedOffAndOn (Switch bypass)
        {
            return workedPair() + Steps {
                bypass (0, true), expect ({ 1, p6 }),
                bypass (0, false), expect ({ 0, p6 }),
            } + drivesTail();
        }

        // The switch is off when the project is saved, so the reopened project must come back at
        // {1, 0} in either restore order before switching on brings back the primary's -6 dB.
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

        // The third track is outside the pair and plays at unity, as the table's {1, 0, 1} checks.
        Steps threeTracks()
        {
            return freshPair() + Steps { openTrack(), saveProject() };
        }

        // drivesTail with a third track beside the pair, muted, that none of it reaches.
        Steps drivesTailBesideAMutedTrack()
        {
            return {
                set (0, "mutedL", 0), expect ({ m6, 0, 0 }),
                set (0, "gainR", -6),
                set (0, "mutedR", 0), expect ({ 0, m6, 0 }),
            };
        }

        // The third track, muted beside the pair, removed: the pair goes on without it.
        Steps thirdTrackRemoved()
        {
            // Expects the pair where drivesTail left it, {0, m6}, once the third track is gone.
            return {
                removeTrack (2), expect ({ 0, m6 }),
                set (0, "mutedL", 0), expect ({ m6, 0 }),
            };
        }

        // The tracks' gains by role, for tracks whose instances were created in the given order.
        std::vector<float> gainsByRole (const std::vector<int>& creationOrder, std::vector<float> primarySecondaryThenInactive)
        {
            // Puts role gains into track order. With creationOrder {2, 0, 1} and role gains {1, 0,
            // 1}, track 2 gets the primary's 1, track 0 the secondary's 0 and track 1 the inactive
            // one's 1, giving {0, 1, 1}. creationOrder must be a permutation of the track indexes,
            // and the role list must be at least as long.
            std::vector<float> gains (creationOrder.size());

            for (size_t i = 0; i < creationOrder.size(); ++i)
                gains[(size_t) creationOrder[i]] = primarySecondaryThenInactive[i];

            return gains;
        }

        // Tracks counted from 1, as a user counts them: "312" for instances created on tracks 3, 1, 2.
        std::string tracksCountedFromOne (const std::vector<int>& order, const std::string& separator)
        {
            // With separator ", ", the last number is joined by " and ": {2, 0, 1} gives "3, 1 and
            // 2", while separator "" gives "312".
            std::string text;

            for (size_t i = 0; i < order.size(); ++i)
                text += (i == 0 ? "" : i + 1 == order.size() && separator == ", " ? " and " : separator) + std::to_string (order[i] + 1);

            return text;
        }

        // The inactive instance muted by its own mute, saved, and the project reopened in track order:
        // every track sounds as saved, whichever roles the instances pass through as they are restored.
        Scenario threeTracksCreatedIn (std::vector<int> order)
        {
            // The instance created first is the primary, the second the secondary and the third
            // the inactive one, the same role order gainsByRole uses. byRole captures order by
            // reference and is used only within this call.
            const auto byRole = [&order] (std::vector<float> gains) { return expect (gainsByRole (order, std::move (gains))); };
            const int primary = order[0], inactive = order[2];

            return { "ThreeTracksCreatedOn" + tracksCountedFromOne (order, ""),
                     "three tracks with the plug-in created on tracks " + tracksCountedFromOne (order, ", ")
                         + ", the inactive one muted by its own mute, reopened in a new process in track order",
                     Steps {
                         openTracksInOrder (order), saveProject(), byRole ({ 1, 0, 1 }),
                         set (inactive, "mutedL", 1), byRole ({ 1, 0, 0 }),
                         saveProject(),
                         reopenInNewProcess ({ 0, 1, 2 }), byRole ({ 1, 0, 0 }),
                         set (primary, "mutedR", 0), byRole ({ 0, 1, 0 }),
                     } };
        }

        // A row of writes that setInOneBlock hands to the primary in a single block, with the
        // gains expected after them.
        struct WritesInOneBlock
        {
            const char* name;
            const char* description;
            std::vector<ParameterValue> writes;
            std::vector<float> gains;
        };

        // On the primary of a fresh pair ("mutedL" off, "mutedR" on): the mutes end where the writes,
        // taken one at a time and each followed by its exclusive-mute exchange, leave them.
        const WritesInOneBlock muteWritesInOneBlock[] = {
            { "MutedLOnThenMutedROnInOneBlock",
              "the primary's own mute on, then the partner's on, in one block: the last write decides",
              { { "mutedL", 1 }, { "mutedR", 1 } }, { 1, 0 } },
            { "MutedROffThenMutedLOffInOneBlock",
              "the partner's mute off, then the primary's own off, in one block: the last write decides",
              { { "mutedR", 0 }, { "mutedL", 0 } }, { 1, 0 } },
            { "MutedLOnMutedROnThenMutedROffInOneBlock",
              "the primary's own mute on, the partner's on and off again, in one block: the last write decides",
              { { "mutedL", 1 }, { "mutedR", 1 }, { "mutedR", 0 } }, { 0, 1 } },
        };

        // ThreeTracksCreatedIn for every order in which the instances can be created.
        std::vector<Scenario> threeTracksInEveryCreationOrder()
        {
            // Starts from the sorted order, so std::next_permutation walks all six orders before
            // it returns false; the do-while keeps the first order, {0, 1, 2}.
            std::vector<Scenario> rows;
            std::vector<int> order { 0, 1, 2 };

            do
                rows.push_back (threeTracksCreatedIn (order));
            while (std::next_permutation (order.begin(), order.end()));

            return rows;
        }

        std::vector<Scenario> muteWritesInOneBlockOnAFreshPair()
        {
            // Each row gets its own fresh pair, so no row sees another row's writes.
            std::vector<Scenario> rows;

            for (const auto& row : muteWritesInOneBlock)
                rows.push_back ({ row.name, row.description, freshPair() + Steps { setInOneBlock (0, row.writes), expect (row.gains) } });

            return rows;
        }
    }

    const std::vector<Scenario>& pairScenarios()
    {
        // Built once, on the first call, as a function-local static, so the returned reference
        // stays valid for the whole run. The hand-written rows are followed by the six creation
        // orders and the three block-write rows.
        static const auto table = std::vector<Scenario> {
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

            // A duplicated track's instance is handed the original's state, identity included; it keeps
            // the identity it was created with and is the newest instance.
            { "PrimarysTrackDuplicatedThenTheCopyRemoved",
              "the primary's track duplicated, then the copy removed",
              workedPair() + Steps {
                  duplicateTrack (0), expect ({ 0, p6, 0 }),
                  set (2, "mutedR", 0), expect ({ 0, p6, 0 }),
              } + drivesTailBesideAMutedTrack() + thirdTrackRemoved() },

            // The former secondary keeps what its track plays; the copy takes the opposite mute, and its
            // trim becomes the pair's.
            { "PrimarysTrackDuplicatedThenTheOriginalRemoved",
              "the primary's track duplicated, then the original removed",
              workedPair() + Steps {
                  duplicateTrack (0), expect ({ 0, p6, 0 }),
                  removeTrack (0), expect ({ p6, 0 }),
                  set (0, "mutedR", 0), expect ({ 0, m6 }),
                  set (0, "gainR", 6), expect ({ 0, p6 }),
                  set (0, "mutedL", 0), expect ({ p6, 0 }),
              } },

            { "SecondarysTrackDuplicatedThenTheCopyRemoved",
              "the secondary's track duplicated, then the copy removed",
              workedPair() + Steps {
                  duplicateTrack (1), expect ({ 0, p6, p6 }),
                  set (0, "mutedR", 1), expect ({ m6, 0, p6 }),
                  removeTrack (2), expect ({ m6, 0 }),
                  set (0, "mutedR", 0), expect ({ 0, p6 }),
              } },

            { "SecondarysTrackDuplicatedThenTheOriginalRemoved",
              "the secondary's track duplicated, then the original removed",
              workedPair() + Steps {
                  duplicateTrack (1), expect ({ 0, p6, p6 }),
                  removeTrack (1), expect ({ 0, p6 }),
              } + drivesTail() },

            { "DuplicatedTrackSavedReopenedInANewProcessAndRemoved",
              "a duplicated track saved and reopened in a new process, then removed",
              workedPair() + Steps {
                  duplicateTrack (0), expect ({ 0, p6, 0 }),
                  saveProject(),
                  reopenInNewProcess ({ 0, 1, 2 }), expect ({ 0, p6, 0 }),
              } + drivesTailBesideAMutedTrack() + thirdTrackRemoved() },

            // The track restored first takes the identity; the other keeps the one it was created with.
            { "OneIdentityTwiceInASavedProjectReopenedInTrackOrder",
              "a project holding one identity twice, as an earlier version saved a duplicated track, reopened in track order, then the appended track removed",
              workedPair() + Steps {
                  saveProject(),
                  duplicateSavedTrack (0),
                  reopenInNewProcess ({ 0, 1, 2 }), expect ({ 0, p6, 0 }),
              } + drivesTailBesideAMutedTrack() + thirdTrackRemoved() },

            { "OneIdentityTwiceInASavedProjectReopenedInReverseOrder",
              "a project holding one identity twice, as an earlier version saved a duplicated track, reopened in reverse order, then the first track removed",
              workedPair() + Steps {
                  saveProject(),
                  duplicateSavedTrack (0),
                  reopenInNewProcess ({ 2, 1, 0 }), expect ({ 0, p6, 0 }),
                  set (2, "mutedL", 0), expect ({ 0, 0, m6 }),
                  set (2, "gainR", -6),
                  set (2, "mutedR", 0), expect ({ 0, m6, 0 }),
                  removeTrack (0), expect ({ m6, 0 }),
                  set (1, "mutedL", 0), expect ({ 0, m6 }),
              } },

            { "FourTracksCreatedOn3142",
              "four tracks with the plug-in created on tracks 3, 1, 4 and 2, two inactive ones muted and trimmed by their own parameters, reopened in a new process in track order",
              Steps {
                  openTracksInOrder ({ 2, 0, 3, 1 }),
                  saveProject(), expect ({ 0, 1, 1, 1 }),
                  set (3, "mutedL", 1),
                  set (1, "gainL", -6), expect ({ 0, m6, 1, 0 }),
                  saveProject(),
                  reopenInNewProcess ({ 0, 1, 2, 3 }), expect ({ 0, m6, 1, 0 }),
                  set (2, "mutedR", 0), expect ({ 1, m6, 0, 0 }),
              } },

            // The secondary's own mute and trim follow the primary only: unity once it is heard again.
            { "HostWritesTheSecondarysOwnMuteAndTrim",
              "the host writes the secondary's own mute and trim, which are taken back to the pair's",
              freshPair() + Steps {
                  set (1, "mutedL", 0), expect ({ 1, 0 }),
                  set (1, "gainL", -6), expect ({ 1, 0 }),
                  set (0, "mutedR", 0), expect ({ 0, 1 }),
                  set (0, "gainR", 6), expect ({ 0, p6 }),
              } },

            { "MuteWrittenWithExclusiveMuteOffThenSwitchedOnAtOnce",
              "a mute written while exclusive mute is off, then exclusive mute switched on before the plug-in's message thread runs: two equal mutes left alone",
              freshPair() + Steps {
                  exclusiveMute (0, false),
                  setInOneBlock (0, { { "mutedR", 0 } }, ThenExclusiveMute::on), expect ({ 1, 1 }),
                  set (0, "mutedL", 1), expect ({ 0, 1 }),
              } },
        } + threeTracksInEveryCreationOrder() + muteWritesInOneBlockOnAFreshPair();

        return table;
    }

    //==============================================================================
    // Judging a block

    float deviation (const Block& block, float gain)
    {
        // A block whose channel or sample counts differ between input and output gives infinity,
        // so it fails any tolerance.
        if (block.input.size() != block.output.size())
            return INFINITY;

        // The result is the worst sample error |out - gain·in| over all channels: for in 0.5, out
        // 0.26 and gain 0.5 it is 0.01. A block with no channels gives 0, so it matches any gain.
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
        // Estimates the gain by least squares: the sum of out·in over the sum of in·in, kept in
        // double so long sums stay precise. Input {1, -1} with output {0.5, -0.5} gives 1 / 2 =
        // 0.5. Only channels and samples present on both sides are counted.
        double product = 0.0, energy = 0.0;

        for (size_t channel = 0; channel < block.input.size() && channel < block.output.size(); ++channel)
        {
            for (size_t i = 0; i < block.input[channel].size() && i < block.output[channel].size(); ++i)
            {
                product += (double) block.output[channel][i] * block.input[channel][i];
                energy += (double) block.input[channel][i] * block.input[channel][i];
            }
        }

        // Silent input has no gain to measure and reads as 0.
        return energy > 0.0 ? (float) (product / energy) : 0.0f;
    }

    //==============================================================================
    // The player

    namespace
    {
        // How long an expect step may take for its gains to arrive and hold before it fails.
        constexpr auto longestWait = std::chrono::seconds (5);

        // heldFor has to exceed this, so 21 matching blocks in a row are needed.
        constexpr int blocksThatMustHold = 20;

        // Carries the resume point into a child process, as the step index and the project folder
        // joined by a colon.
        const char* const resumeVariable = "TANDRELLE_SCENARIO_RESUME";

        ::testing::AssertionResult judge (const std::vector<Block>& blocks, const std::vector<float>& gains, Host& host)
        {
            // Blocks and gains pair up by index, and a count that differs fails at once. The
            // measured gains are worked out only for the failure message.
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

            // The host's own account of the pair is asked for only once the gains match, so a gain
            // mismatch is reported first.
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
            // Each pass judges one block. A failing block sets heldFor back to 0, and the first
            // block of a matching run notes when the run began. Success needs more than
            // blocksThatMustHold matching blocks and also host.restingTime since the run began, so
            // a run counts only if it is long both in blocks and in time.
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

                // The hold is checked before the deadline, so a run that completes on the last
                // pass still succeeds.
                if (heldFor > blocksThatMustHold && std::chrono::steady_clock::now() - heldSince >= host.restingTime())
                    return true;

                // The failure message is the verdict on the last block, and it says whether the
                // gains were ever reached.
                if (std::chrono::steady_clock::now() > deadline)
                {
                    ADD_FAILURE() << "after " << longestWait.count() << " s: "
                                  << (reachedOnce ? "reached, but did not hold: " : "") << verdict.message();
                    return false;
                }

                // Each pass lets the host's time go on before the next block is rendered and
                // judged.
                host.letTimePass();
                verdict = judge (host.renderBlock(), gains, host);
            }
        }

        // Only steps that add tracks count; removals count nothing, so names keep rising and a
        // removed track's name is never given again.
        size_t numTracksAddedBy (const Step& step)
        {
            switch (step.kind)
            {
                case Step::Kind::openTrack:
                case Step::Kind::duplicateTrack:
                case Step::Kind::duplicateSavedTrack:
                    return 1;

                case Step::Kind::openTracksInOrder:
                    return step.order.size();

                default:
                    return 0;
            }
        }

        // The names the host gives the tracks that the given step adds, in track order: each one of its
        // own within the test, so that a name left over from an earlier track shows.
        std::vector<std::string> trackNamesAt (const std::vector<Step>& steps, size_t index)
        {
            // Counts the tracks added by earlier steps to number the new names. After openTrack,
            // openTrack and saveProject, an openTrack at index 3 gets "Track 3"; openTracksInOrder
            // ({2, 0, 1}) as the first step gets "Track 1" to "Track 3".
            size_t added = 0;

            for (size_t i = 0; i < index; ++i)
                added += numTracksAddedBy (steps[i]);

            std::vector<std::string> names;

            for (size_t i = 0; i < numTracksAddedBy (steps[index]); ++i)
                names.push_back ("Track " + std::to_string (added + i + 1));

            return names;
        }

        //==============================================================================
        // The project on disk, between two processes

        std::string readFile (const fs::path& file)
        {
            // Reads the whole file as bytes; a file that cannot be opened yields an empty string.
            std::ifstream stream (file, std::ios::binary);
            return { std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>() };
        }

        // Lays the project out as readProject expects. A "tracks" list holds one line per track:
        // the host's switch as 1 or 0, a space, then the name. Each state goes in
        // track-<index>.state.
        void writeProject (const fs::path& folder, const SavedProject& project)
        {
            std::ofstream list (folder / "tracks");

            for (size_t i = 0; i < project.size(); ++i)
            {
                list << (project[i].hostSwitchedOff ? 1 : 0) << ' ' << project[i].name << '\n';
                // The temporary stream closes at the end of the statement, so the state is on disk
                // before the child starts.
                std::ofstream (folder / ("track-" + std::to_string (i) + ".state"), std::ios::binary) << project[i].state;
            }
        }

        // The track's line number picks its state file, so lines and files must stay in the order
        // writeProject wrote them.
        SavedProject readProject (const fs::path& folder)
        {
            SavedProject project;
            std::ifstream list (folder / "tracks");
            std::string line;

            while (std::getline (list, line))
            {
                SavedTrack track;
                // Reads the switch from the first character and the name from after the space at
                // index 1.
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
            // The index of the reopenInNewProcess step that started the child, and the folder
            // holding the project it saved.
            size_t step;
            fs::path folder;
        };

        // Set only in a child process that this file started.
        std::optional<ResumePoint> resumePoint()
        {
            // Splits "step:folder" at the first colon, so "7:/tmp/p" gives step 7 and folder
            // /tmp/p; std::stoul throws if the text does not start with a number.
            const char* value = std::getenv (resumeVariable);

            if (value == nullptr)
                return std::nullopt;

            const std::string text (value);
            const auto colon = text.find (':');
            return ResumePoint { (size_t) std::stoul (text.substr (0, colon)), text.substr (colon + 1) };
        }

        std::string currentTestName()
        {
            // Suite and test name joined as Google Test's filter expects them, so the child runs
            // only this test.
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            return std::string (test->test_suite_name()) + "." + test->name();
        }

        // The children's failures are on the same output as ours; their exit status says whether there
        // were any.
        ::testing::AssertionResult runInChildProcess (const ResumePoint& resume)
        {
            // The child gets this process's environment with any resume setting dropped and the
            // new one added. A child that itself reopens in a new process therefore passes on only
            // its own resume point.
            const auto filter = "--gtest_filter=" + currentTestName();
            const auto variable = std::string (resumeVariable) + "=" + std::to_string (resume.step) + ":" + resume.folder.string();

            std::vector<char*> environment;

            for (auto** entry = environ; *entry != nullptr; ++entry)
                if (std::string (*entry).rfind (std::string (resumeVariable) + "=", 0) != 0)
                    environment.push_back (*entry);

            environment.push_back (const_cast<char*> (variable.c_str()));
            environment.push_back (nullptr);

            // A writable array, because posix_spawn takes its arguments as char*; /proc/self/exe
            // runs this same test program again.
            char program[] = "/proc/self/exe";
            char* arguments[] = { program, const_cast<char*> (filter.c_str()), nullptr };

            // Flushed so that whatever this process has printed appears before the child's output
            // on the same streams.
            std::cout.flush();
            std::cerr.flush();
            std::fflush (nullptr);

            pid_t child = 0;

            // posix_spawn returns an error number rather than setting errno, hence strerror
            // (error).
            if (const auto error = posix_spawn (&child, program, nullptr, nullptr, arguments, environment.data()); error != 0)
                return ::testing::AssertionFailure() << "cannot start a new process: " << std::strerror (error);

            int status = 0;

            // Keeps waiting when a signal interrupts the wait; any other waitpid failure loses the
            // child.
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
            // mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's own
            // buffer; each reopen gets a folder of its own.
            std::string pattern = (fs::temp_directory_path() / "tandrelle-project-XXXXXX").string();
            ASSERT_NE (mkdtemp (pattern.data()), nullptr);
            const ResumePoint resume { step, pattern };

            // Written while the tracks are still open, before they are removed below.
            writeProject (resume.folder, host.exportProject());

            // The host process that had the project open ends before the new one starts.
            while (host.numTracks() > 0)
                host.removeTrack (host.numTracks() - 1);

            const auto result = runInChildProcess (resume);

            // The folder is removed whatever the child's result, and a failure to remove it is
            // ignored; the result is reported afterwards.
            std::error_code ignored;
            fs::remove_all (resume.folder, ignored);

            EXPECT_TRUE (result);
        }

        //==============================================================================
        // Answers whether the scenario goes on after the step.
        bool take (const std::vector<Step>& steps, size_t index, Host& host)
        {
            // Only the switch steps read on from the value.
            const auto& step = steps[index];
            const bool on = step.value > 0.5f;

            switch (step.kind)
            {
                // Steps that add one track take the single name trackNamesAt gives.
                case Step::Kind::openTrack:           host.openTrack (trackNamesAt (steps, index).front()); break;
                case Step::Kind::openTracksInOrder:   host.openTracksInOrder (step.order, trackNamesAt (steps, index)); break;
                case Step::Kind::duplicateTrack:      host.duplicateTrack (step.track, trackNamesAt (steps, index).front()); break;
                case Step::Kind::duplicateSavedTrack: host.duplicateSavedTrack (step.track, trackNamesAt (steps, index).front()); break;
                case Step::Kind::saveProject:         host.saveProject(); break;
                case Step::Kind::reopen:              host.reopen (step.order); break;
                case Step::Kind::rebuild:             host.rebuild (step.track); break;
                case Step::Kind::removeTrack:         host.removeTrack (step.track); break;
                case Step::Kind::keepState:           host.keepState (step.track, step.name); break;
                case Step::Kind::restoreState:        host.restoreState (step.track, step.name); break;
                case Step::Kind::hostBypass:          host.hostBypass (step.track, on); break;
                case Step::Kind::ownBypass:           host.ownBypass (step.track, on); break;
                case Step::Kind::exclusiveMute:       host.exclusiveMute (step.track, on); break;
                case Step::Kind::set:                 host.set (step.track, step.name, step.value); break;
                case Step::Kind::setInOneBlock:       host.setInOneBlock (step.track, step.values, step.then); break;
                // An expect step that fails returns false, so play goes no further.
                case Step::Kind::expect:              return expectGains (host, step.gains);

                // Removes from the last track down, so the index of every remaining track stays
                // valid.
                case Step::Kind::closeProject:
                    while (host.numTracks() > 0)
                        host.removeTrack (host.numTracks() - 1);
                    break;

                // The child plays the steps after this one, so this process stops here.
                case Step::Kind::reopenInNewProcess:
                    reopenInANewProcess (host, index);
                    return false;
            }

            return true;
        }
    }

    // Every step is offered to the host before any runs, so a host that cannot take one of them
    // skips the whole scenario instead of playing part of it; GTEST_SKIP returns from play.
    void play (const Scenario& scenario, Host& host)
    {
        const auto& steps = scenario.steps;
        size_t first = 0;

        for (const auto& step : steps)
            if (const auto reason = host.cannotTake (step); ! reason.empty())
                GTEST_SKIP() << describe (step) << ": " << reason;

        // In the child, the marker file is written first, so the parent knows this test took the
        // project up. The project is then loaded, reopened in the step's order and played from the
        // step after it.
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

            // HasFailure also catches failures raised inside host calls that still return
            // normally.
            if (! take (steps, index, host) || ::testing::Test::HasFailure())
                return;
        }
    }
}
