#include "Lv2Project.h"
#include "Lv2Tests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

// Instances of the installed bundle in one process, as the tracks of one host. The instances of a
// process share the plug-in's registry, and the module stays loaded once a host has loaded it; ctest
// runs every test in a process of its own, and each test leaves the registry's mute for a secondary
// on, as a fresh registry has it.
namespace
{
    using lv2host::Instance;
    using lv2tests::blockLength;
    using lv2tests::Project;
    using lv2tests::tolerance;

    constexpr float minus6dB = 0.50118723f;
    constexpr float plus6dB = 1.99526231f;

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
    EXPECT_LE (scenarios::deviation ({ input, earliest.run (input) }, 1.0f), tolerance);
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

//==============================================================================
// What the host hears of exclusive mute
namespace
{
    struct MuteWrite
    {
        const char* name;
        const char* written;
        float value;
        const char* flipped;
        float flippedValue;
    };

    void PrintTo (const MuteWrite& write, std::ostream* os) { *os << write.name; }

    class Lv2ExclusiveMute : public ::testing::TestWithParam<MuteWrite>
    {
    };

    // A host shows the other mute in its own controls and records it in automation: it must hear of
    // the flip while the user still looks at it, not whenever a later change happens to report it.
    constexpr auto reportDeadline = std::chrono::milliseconds (100);
}

TEST_P (Lv2ExclusiveMute, TheHostHearsOfTheOtherMuteFlippedByItsWrite)
{
    const auto& write = GetParam();

    Project project;
    auto& primary = project.addTrack();
    project.addTrack();
    project.renderBlock();
    saveProject (project, 2);
    ASSERT_TRUE (project.settlesTo ({ 1.0f, 0.0f }));

    // Forming the pair reports what it changed; from then on nothing changes.
    ASSERT_TRUE (lv2host::renderUntil ([&] { project.renderBlock(); }, [&] { return primary.numOutputEvents() == 0; }));
    EXPECT_TRUE (project.quietFor (primary)) << "before the write";

    primary.setParameter (write.written, write.value);

    const auto flipped = std::optional<float> (write.flippedValue);
    EXPECT_TRUE (lv2host::renderUntil ([&] { project.renderBlock(); },
                                       [&] { return primary.reportedParameter (write.flipped) == flipped; },
                                       reportDeadline))
        << write.flipped << " was last reported as "
        << (primary.reportedParameter (write.flipped) ? std::to_string (*primary.reportedParameter (write.flipped)) : "nothing");

    EXPECT_TRUE (project.quietFor (primary)) << "after the write";

    // Leaves the registry's mute for a secondary on, as a fresh registry has it.
    primary.setParameter ("mutedR", 1.0f);
    EXPECT_TRUE (project.settlesTo ({ 1.0f, 0.0f }));
}

INSTANTIATE_TEST_SUITE_P (Rows, Lv2ExclusiveMute,
                          ::testing::Values (MuteWrite { "MutedLOn", "mutedL", 1.0f, "mutedR", 0.0f },
                                             MuteWrite { "MutedROff", "mutedR", 0.0f, "mutedL", 1.0f }),
                          [] (const auto& row) { return std::string (row.param.name); });
