#include "Lv2Tests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

// Instances of the installed bundle in one process, as the tracks of one host. The instances of a
// process share the plug-in's registry, and the module stays loaded once a host has loaded it; ctest
// runs every test in a process of its own, and each test leaves the registry's mute for a secondary
// on, as a fresh registry has it.
namespace
{
    using lv2host::Instance;

    constexpr float minus6dB = 0.50118723f;
    constexpr float plus6dB = 1.99526231f;
    constexpr uint32_t blockLength = 256;

    // Output equal to the input times a gain, to float precision of the test signal.
    constexpr float tolerance = 1.0e-5f;

    struct Track
    {
        std::unique_ptr<Instance> plugin;
        std::vector<std::vector<float>> lastInput, lastOutput;
    };

    // The tracks of one host process. Every block goes through every track's instance.
    class Project
    {
    public:
        // Closes the tracks from the last to the first, so every run closes them in the same order.
        ~Project()
        {
            while (! tracks.empty())
                tracks.pop_back();
        }

        // Opens an instance on a new track, right after the one before, as hosts do when they open a
        // project.
        Instance& addTrack()
        {
            tracks.push_back (Track { std::make_unique<Instance> (lv2tests::installation()), {}, {} });
            return *tracks.back().plugin;
        }

        Instance& operator[] (size_t track) { return *tracks.at (track).plugin; }

        // A JUCE-based host re-prepares an instance by rebuilding it: it saves the state, opens a new
        // instance, deletes the old one and restores the state into the new one.
        void rebuild (size_t track)
        {
            auto state = tracks.at (track).plugin->saveState();
            auto replacement = std::make_unique<Instance> (lv2tests::installation());
            tracks.at (track).plugin = std::move (replacement);
            tracks.at (track).plugin->restoreState (state);
        }

        // The project is closed and opened again in the same host process: every instance is closed,
        // then made anew and given its saved state, in the given order of tracks.
        void reopen (const std::vector<size_t>& restoreOrder)
        {
            std::vector<lv2host::SavedState> saved;

            for (auto& track : tracks)
                saved.push_back (track.plugin->saveState());

            for (auto track = tracks.rbegin(); track != tracks.rend(); ++track)
                track->plugin.reset();

            for (auto which : restoreOrder)
            {
                tracks.at (which).plugin = std::make_unique<Instance> (lv2tests::installation());
                tracks.at (which).plugin->restoreState (saved.at (which));
            }
        }

        void removeTrack (size_t track) { tracks.erase (tracks.begin() + (std::ptrdiff_t) track); }

        void renderBlock()
        {
            for (auto& track : tracks)
            {
                track.lastInput = lv2host::testSignal (blockLength, position);
                track.lastOutput = track.plugin->run (track.lastInput);
            }

            position += blockLength;
        }

        // Renders until every track's latest block is its input times the expected gain; changes that
        // reach an instance through the registry arrive on the plug-in's message thread.
        ::testing::AssertionResult settlesTo (const std::vector<float>& expectedGains)
        {
            const bool settled = lv2host::renderUntil ([this] { renderBlock(); },
                                                       [&] { return matches (expectedGains); });

            if (settled)
                return ::testing::AssertionSuccess();

            std::ostringstream message;
            message << "gains applied by the tracks:";

            for (auto& track : tracks)
                message << ' ' << measuredGain (track);

            message << ", expected:";

            for (auto gain : expectedGains)
                message << ' ' << gain;

            return ::testing::AssertionFailure() << message.str();
        }

        // Keeps rendering for a while and checks that the gains hold all along.
        ::testing::AssertionResult holds (const std::vector<float>& expectedGains, int blocks = 20)
        {
            for (int i = 0; i < blocks; ++i)
            {
                renderBlock();

                if (! matches (expectedGains))
                    return ::testing::AssertionFailure() << "a gain changed in block " << i;

                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }

            return ::testing::AssertionSuccess();
        }

    private:
        bool matches (const std::vector<float>& expectedGains) const
        {
            if (expectedGains.size() != tracks.size())
                return false;

            for (size_t i = 0; i < tracks.size(); ++i)
                if (lv2host::deviation (tracks[i].lastInput, tracks[i].lastOutput, expectedGains[i]) > tolerance)
                    return false;

            return true;
        }

        static float measuredGain (const Track& track)
        {
            double product = 0.0, energy = 0.0;

            for (size_t channel = 0; channel < track.lastInput.size(); ++channel)
            {
                for (size_t i = 0; i < track.lastInput[channel].size(); ++i)
                {
                    product += (double) track.lastOutput[channel][i] * track.lastInput[channel][i];
                    energy += (double) track.lastInput[channel][i] * track.lastInput[channel][i];
                }
            }

            return energy > 0.0 ? (float) (product / energy) : 0.0f;
        }

        std::vector<Track> tracks;
        uint32_t position = 0;
    };

    // Both instances save their state, as a host does when it saves the project; from then on the
    // first is the primary and the second the secondary, which adopts the registry's mute.
    void saveProject (Project& project, size_t numTracks)
    {
        for (size_t i = 0; i < numTracks; ++i)
            project[i].saveState();
    }

    struct ParameterWrite
    {
        const char* id;
        float value;
    };

    void apply (Instance& instance, const std::vector<ParameterWrite>& writes)
    {
        for (const auto& write : writes)
            instance.setParameter (write.id, write.value);
    }
}

TEST (Lv2Instance, LoneInstanceAppliesItsOwnGainMuteAndBypass)
{
    struct Case
    {
        const char* what;
        std::vector<ParameterWrite> writes;
        bool enabled;
        float expectedGain;
    };

    const Case cases[] = {
        { "defaults pass the input unchanged", {}, true, 1.0f },
        { "L Gain -6 dB", { { "gainL", -6.0f } }, true, minus6dB },
        { "L Gain +6 dB", { { "gainL", 6.0f } }, true, plus6dB },
        { "L Gain +2.5 dB", { { "gainL", 2.5f } }, true, 1.33352143f },
        { "a gain beyond the range is held at +6 dB", { { "gainL", 12.0f } }, true, plus6dB },
        { "a gain below the range is held at -6 dB", { { "gainL", -40.0f } }, true, minus6dB },
        { "L Muted silences the track", { { "mutedL", 1.0f } }, true, 0.0f },
        { "a muted track stays silent whatever its gain", { { "mutedL", 1.0f }, { "gainL", 6.0f } }, true, 0.0f },
        { "the host's bypass passes the input untouched, gain and mute included",
          { { "gainL", -6.0f }, { "mutedL", 1.0f } }, false, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Project project;
        auto& instance = project.addTrack();

        apply (instance, c.writes);
        instance.setEnabled (c.enabled);
        EXPECT_TRUE (project.settlesTo ({ c.expectedGain }));
        EXPECT_TRUE (project.holds ({ c.expectedGain }));

        // Unmuting puts the registry's mute for a secondary back where it was, should exclusive mute
        // have moved it.
        instance.setEnabled (true);
        instance.setParameter ("mutedL", 0.0f);
        project.renderBlock();
    }
}

TEST (Lv2Instances, FirstSavedInstanceIsPrimaryAndTheSecondAdoptsTheRegistrysMute)
{
    Project project;
    auto& first = project.addTrack();
    auto& second = project.addTrack();

    project.renderBlock();
    saveProject (project, 2);

    EXPECT_TRUE (project.settlesTo ({ 1.0f, 0.0f }));
    EXPECT_TRUE (project.holds ({ 1.0f, 0.0f }));

    // The host hears of the secondary's own mute, which the registry switched on.
    EXPECT_EQ (second.reportedParameter ("mutedL"), std::optional<float> (1.0f));
    EXPECT_NE (first.reportedParameter ("mutedL"), std::optional<float> (1.0f));

    // Restoring what each saved keeps every identity, and with it every role.
    const auto firstState = first.saveState();
    const auto secondState = second.saveState();
    second.restoreState (secondState);
    first.restoreState (firstState);

    EXPECT_TRUE (project.settlesTo ({ 1.0f, 0.0f }));
    EXPECT_TRUE (project.holds ({ 1.0f, 0.0f }));
}

TEST (Lv2Instances, PrimaryDrivesTheSecondaryThroughItsRightHandParameters)
{
    Project project;
    auto& primary = project.addTrack();
    auto& secondary = project.addTrack();

    project.renderBlock();
    saveProject (project, 2);
    ASSERT_TRUE (project.settlesTo ({ 1.0f, 0.0f }));

    // The primary's partner proxy links to the secondary on the plug-in's message thread, a moment
    // after the registration; until then the right-hand parameters reach nobody. The host keeps
    // sending R Gain, as automation does, until the secondary reports it as its own L Gain.
    const bool linked = lv2host::renderUntil ([&]
                                              {
                                                  primary.setParameter ("gainR", -6.0f);
                                                  project.renderBlock();
                                              },
                                              [&] { return secondary.reportedParameter ("gainL") == std::optional<float> (-6.0f); });
    ASSERT_TRUE (linked);
    ASSERT_TRUE (project.holds ({ 1.0f, 0.0f }));

    // Steps on the primary, in order; exclusive mute is on in a fresh instance.
    struct Step
    {
        const char* what;
        std::vector<ParameterWrite> writes;
        float primaryGain, secondaryGain;
    };

    const Step steps[] = {
        { "R Muted off moves the mute to the primary's own track", { { "mutedR", 0.0f } }, 0.0f, minus6dB },
        { "R Gain +6 dB trims the secondary's track", { { "gainR", 6.0f } }, 0.0f, plus6dB },
        { "L Muted off moves the mute back to the secondary", { { "mutedL", 0.0f } }, 1.0f, 0.0f },
        { "L Gain -6 dB trims only the primary's own track", { { "gainL", -6.0f } }, minus6dB, 0.0f },
        { "R Muted off again: the secondary keeps the gain it was given", { { "mutedR", 0.0f } }, 0.0f, plus6dB },
        { "R Muted on", { { "mutedR", 1.0f } }, minus6dB, 0.0f },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        apply (primary, step.writes);
        EXPECT_TRUE (project.settlesTo ({ step.primaryGain, step.secondaryGain }));
    }

    // The host hears of the secondary's own parameters as the primary set them, in the first block
    // after the plug-in's message thread changed them; the audio may follow a block earlier.
    EXPECT_TRUE (lv2host::renderUntil ([&] { project.renderBlock(); },
                                       [&] { return secondary.reportedParameter ("gainL") == std::optional<float> (6.0f)
                                                 && secondary.reportedParameter ("mutedL") == std::optional<float> (1.0f); }));
}

TEST (Lv2Instances, RebuiltInstanceKeepsItsRoleThroughItsSavedState)
{
    struct Case
    {
        const char* what;
        std::vector<size_t> rebuilt;
    };

    const Case cases[] = {
        { "the primary is rebuilt", { 0 } },
        { "the secondary is rebuilt", { 1 } },
        { "both are rebuilt, the secondary first", { 1, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Project project;
        auto& primary = project.addTrack();
        project.addTrack();

        primary.setParameter ("gainL", -6.0f);
        project.renderBlock();
        saveProject (project, 2);
        ASSERT_TRUE (project.settlesTo ({ minus6dB, 0.0f }));

        for (auto track : c.rebuilt)
            project.rebuild (track);

        EXPECT_TRUE (project.settlesTo ({ minus6dB, 0.0f }));
        EXPECT_TRUE (project.holds ({ minus6dB, 0.0f }));
    }
}

TEST (Lv2Instances, BypassedPrimaryPassesItsInputAndTakesItsPlaceBackWhenEnabled)
{
    Project project;
    auto& primary = project.addTrack();
    project.addTrack();

    primary.setParameter ("gainL", -6.0f);
    project.renderBlock();
    saveProject (project, 2);
    ASSERT_TRUE (project.settlesTo ({ minus6dB, 0.0f }));

    primary.setEnabled (false);
    EXPECT_TRUE (project.settlesTo ({ 1.0f, 0.0f }));
    EXPECT_TRUE (project.holds ({ 1.0f, 0.0f }));

    // Back in the registry under its creation time stamp, it is the primary again: its own track is
    // not muted, and the secondary still is.
    primary.setEnabled (true);
    EXPECT_TRUE (project.settlesTo ({ minus6dB, 0.0f }));
    EXPECT_TRUE (project.holds ({ minus6dB, 0.0f }));
}

TEST (Lv2Instances, LaterInstancesMoveUpWhenTheFirstCloses)
{
    Project project;
    project.addTrack();
    project.addTrack();
    project.addTrack();

    project.renderBlock();
    saveProject (project, 3);

    // A third registered instance is inactive: it plays its own track as its own parameters say.
    EXPECT_TRUE (project.settlesTo ({ 1.0f, 0.0f, 1.0f }));
    EXPECT_TRUE (project.holds ({ 1.0f, 0.0f, 1.0f }));

    // The former secondary becomes the primary and keeps its mute; the third instance becomes the
    // secondary and adopts the registry's mute.
    project.removeTrack (0);
    EXPECT_TRUE (project.settlesTo ({ 0.0f, 0.0f }));
    EXPECT_TRUE (project.holds ({ 0.0f, 0.0f }));
}

TEST (Lv2Instances, SavingTheStateOfAnEarlierInstanceThatNeverRanMakesItThePrimary)
{
    // Opened first, but the host has not run it yet: it has not joined.
    Instance earliest (lv2tests::installation());

    Project project;
    project.addTrack();
    project.addTrack();
    ASSERT_TRUE (project.settlesTo ({ 1.0f, 0.0f }));

    // Saving joins it under its creation time, the earliest: the former primary becomes the secondary
    // and adopts the registry's mute, the former secondary becomes inactive and keeps its own mute.
    earliest.saveState();
    EXPECT_TRUE (project.settlesTo ({ 0.0f, 0.0f }));
    EXPECT_TRUE (project.holds ({ 0.0f, 0.0f }));

    const auto input = lv2host::testSignal (blockLength);
    EXPECT_LE (lv2host::deviation (input, earliest.run (input), 1.0f), tolerance);
}

//==============================================================================
// The pair over whole lifecycles, as LV2 hosts put it through them. Each case starts from a pair that
// the user worked with: the primary's own track muted, the secondary's audible at -6 dB set from the
// primary's window.
namespace
{
    void makeWorkedPair (Project& project)
    {
        auto& primary = project.addTrack();
        auto& secondary = project.addTrack();
        project.renderBlock();
        saveProject (project, 2);
        ASSERT_TRUE (project.settlesTo ({ 1.0f, 0.0f }));

        primary.setParameter ("mutedL", 1.0f);
        ASSERT_TRUE (project.settlesTo ({ 0.0f, 1.0f }));

        // The right-hand gain reaches the secondary once the primary's proxy has linked.
        ASSERT_TRUE (lv2host::renderUntil ([&]
                                           {
                                               primary.setParameter ("gainR", -6.0f);
                                               project.renderBlock();
                                           },
                                           [&] { return secondary.reportedParameter ("gainL") == std::optional<float> (-6.0f); }));
        ASSERT_TRUE (project.settlesTo ({ 0.0f, minus6dB }));
    }
}

TEST (Lv2Pair, ComesBackAsTheUserLeftItThroughEveryLifecycleEvent)
{
    struct Case
    {
        const char* event;
        std::function<void (Project&)> happen;
    };

    const Case cases[] = {
        { "reopened, the primary restored first",   [] (Project& p) { p.reopen ({ 0, 1 }); } },
        { "reopened, the secondary restored first", [] (Project& p) { p.reopen ({ 1, 0 }); } },
        { "the primary rebuilt by a JUCE-based host", [] (Project& p) { p.rebuild (0); } },
        { "the secondary rebuilt by a JUCE-based host", [] (Project& p) { p.rebuild (1); } },
        { "the host switches the primary off and on", [] (Project& p)
          {
              p[0].setEnabled (false);
              EXPECT_TRUE (p.settlesTo ({ 1.0f, minus6dB })) << "switched off, it passes its input and the secondary moves up";
              p[0].setEnabled (true);
          } },
        { "the host switches the secondary off and on", [] (Project& p)
          {
              p[1].setEnabled (false);
              EXPECT_TRUE (p.settlesTo ({ 0.0f, 1.0f }));
              p[1].setEnabled (true);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.event);
        Project project;
        makeWorkedPair (project);

        c.happen (project);

        EXPECT_TRUE (project.settlesTo ({ 0.0f, minus6dB })) << "exactly the secondary's track plays, at -6 dB";
        EXPECT_TRUE (project.holds ({ 0.0f, minus6dB }));

        // The primary still drives the secondary: a swap and a new trim reach it.
        project[0].setParameter ("mutedL", 0.0f);
        project[0].setParameter ("gainR", 6.0f);
        EXPECT_TRUE (project.settlesTo ({ 1.0f, 0.0f }));
        project[0].setParameter ("mutedR", 0.0f);
        EXPECT_TRUE (project.settlesTo ({ 0.0f, plus6dB }));

        // Leaves the registry's mute on, as the next case expects of a fresh one.
        project[0].setParameter ("mutedR", 1.0f);
        EXPECT_TRUE (project.settlesTo ({ 1.0f, 0.0f }));
    }
}

TEST (Lv2Pair, ANewPairAfterAnEarlierOneClosedStartsWithThePrimaryAudible)
{
    {
        Project earlier;
        makeWorkedPair (earlier);
    }

    Project project;
    project.addTrack();
    project.addTrack();
    project.renderBlock();
    saveProject (project, 2);

    EXPECT_TRUE (project.settlesTo ({ 1.0f, 0.0f }));
    EXPECT_TRUE (project.holds ({ 1.0f, 0.0f }));
}

TEST (Lv2Pair, TwoInstancesMadeWithinOneMillisecondFormAPair)
{
    // A host that instantiates back to back: both join at their first block, in creation order.
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        Project project;
        project.addTrack();
        project.addTrack();

        EXPECT_TRUE (project.settlesTo ({ 1.0f, 0.0f }));
        EXPECT_TRUE (project.holds ({ 1.0f, 0.0f }));
    }
}
