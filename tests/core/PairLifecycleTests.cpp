// The pair as users meet it over whole lifecycles: a project closed and reopened (in the same host
// process or a new one, instances restored in either order), instances rebuilt by a JUCE-based host at
// every prepare, bypass switched off and on, a new pair made after an earlier one closed, instances
// made back to back. Whatever happened, the primary's window must drive the secondary, show its
// current name, and exactly the track the user left audible must play.
#include "RegistryFixture.h"

#include <functional>
#include <memory>
#include <set>
#include <thread>

namespace
{
    using testhost::PluginInstance;

    constexpr int P = (int) InstanceRole::primary;
    constexpr int S = (int) InstanceRole::secondary;

    struct Track
    {
        juce::String name;
        std::unique_ptr<PluginInstance> plugin;
    };

    class PairLifecycle : public RegistryTest
    {
    protected:
        // A host process that has not loaded the plug-in before: the registry at its start values.
        void startNewProcess()
        {
            registry->primaryUuid.set (juce::String());
            registry->primaryName.set (juce::String());
            registry->secondaryName.set (juce::String());
            registry->secondaryMuted.set (true);
            registry->secondaryGain.set (0.0);
            registry->secondaryNotes.set (juce::String());
            testhost::settle();
        }

        // The host opens an instance on a track: it names the track and prepares the instance.
        static std::unique_ptr<PluginInstance> open (const juce::String& trackName)
        {
            auto plugin = std::make_unique<PluginInstance>();
            plugin->setTrackName (trackName);
            plugin->prepare();
            return plugin;
        }

        // Two tracks, opened in this order and registered (the host saved the project): the first is
        // the primary.
        void openPair()
        {
            tracks[0] = { "Mix A", open ("Mix A") };
            tracks[1] = { "Mix B", open ("Mix B") };
            tracks[0].plugin->saveClassInfo();
            tracks[1].plugin->saveClassInfo();
            testhost::settle();
        }

        // A pair that the user worked with: they muted the primary's own track, which leaves the
        // secondary's audible, and trimmed the secondary to -4 dB from the primary's window.
        void makePair()
        {
            openPair();
            primary().automate ("mutedL", 1.0f);
            primary().automate ("gainR", -4.0f);
            testhost::settle();
        }

        PluginInstance& primary() { return *tracks[0].plugin; }
        PluginInstance& secondary() { return *tracks[1].plugin; }

    public:
        // The project is closed, then opened again: every instance is made anew, named and given its
        // saved state, in the given order of tracks.
        void reopen (std::vector<int> restoreOrder, bool inANewProcess)
        {
            testhost::ClassInfo saved[2] = { tracks[0].plugin->saveClassInfo(), tracks[1].plugin->saveClassInfo() };

            tracks[1].plugin.reset();
            tracks[0].plugin.reset();
            testhost::settle();

            if (inANewProcess)
                startNewProcess();

            for (auto which : restoreOrder)
            {
                tracks[(size_t) which].plugin = open (tracks[(size_t) which].name);
                tracks[(size_t) which].plugin->restoreClassInfo (saved[which]);
            }

            testhost::settle();
        }

        // What a JUCE-based host does at every prepare: save, make a new instance, delete the old one,
        // restore into the new one.
        void rebuild (int which)
        {
            auto& track = tracks[(size_t) which];
            const auto saved = track.plugin->saveClassInfo();
            auto replacement = open (track.name);
            track.plugin = std::move (replacement);
            track.plugin->restoreClassInfo (saved);
            testhost::settle();
        }

        void bypassAndBack (int which)
        {
            tracks[(size_t) which].plugin->setHostBypass (true);
            testhost::settle();
            tracks[(size_t) which].plugin->setHostBypass (false);
            testhost::settle();
        }

    protected:
        // The primary drives the secondary: roles, link, the right strip's name, the audible track,
        // and a gain and a swap made now still reach the secondary.
        void expectWholePair (bool primaryAudible)
        {
            ASSERT_EQ (primary().role(), P);
            ASSERT_EQ (secondary().role(), S);

            EXPECT_TRUE (primary().proxy().isLinked());
            EXPECT_EQ (primary().proxy().getTrackProperties().name, tracks[1].name) << "the right strip names the secondary's track";

            EXPECT_EQ (testhost::isAudible (primary()), primaryAudible);
            EXPECT_EQ (testhost::isAudible (secondary()), ! primaryAudible) << "exactly one track plays";
            EXPECT_FLOAT_EQ (secondary().parameter ("gainL"), primary().parameter ("gainR"));

            primary().automate ("gainR", -1.5f);
            primary().automate ("mutedL", primaryAudible ? 1.0f : 0.0f); // a swap, with exclusive mute on
            testhost::settle();

            EXPECT_FLOAT_EQ (secondary().parameter ("gainL"), -1.5f) << "a gain set in the primary's window reaches the secondary";
            EXPECT_EQ (testhost::isAudible (primary()), ! primaryAudible) << "after a swap";
            EXPECT_EQ (testhost::isAudible (secondary()), primaryAudible) << "after a swap";
        }

        Track tracks[2];
    };
}

TEST_F (PairLifecycle, ThePairComesBackAsSavedThroughEveryLifecycleEvent)
{
    struct Case
    {
        const char* event;
        std::function<void (PairLifecycle&)> happen;
    };

    const Case cases[] = {
        { "reopened in the same process, primary restored first",   [] (auto& s) { s.reopen ({ 0, 1 }, false); } },
        { "reopened in the same process, secondary restored first", [] (auto& s) { s.reopen ({ 1, 0 }, false); } },
        { "reopened in a new process, primary restored first",      [] (auto& s) { s.reopen ({ 0, 1 }, true); } },
        { "reopened in a new process, secondary restored first",    [] (auto& s) { s.reopen ({ 1, 0 }, true); } },
        { "the primary rebuilt by a JUCE-based host",               [] (auto& s) { s.rebuild (0); } },
        { "the secondary rebuilt by a JUCE-based host",             [] (auto& s) { s.rebuild (1); } },
        { "both rebuilt, the secondary first",                      [] (auto& s) { s.rebuild (1); s.rebuild (0); } },
        { "the primary bypassed and switched back",                 [] (auto& s) { s.bypassAndBack (0); } },
        { "the secondary bypassed and switched back",               [] (auto& s) { s.bypassAndBack (1); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.event);

        makePair();
        ASSERT_FALSE (testhost::isAudible (primary()));
        ASSERT_TRUE (testhost::isAudible (secondary()));
        ASSERT_FLOAT_EQ (secondary().parameter ("gainL"), -4.0f);

        c.happen (*this);

        EXPECT_FLOAT_EQ (secondary().parameter ("gainL"), -4.0f) << "the trim comes back";
        expectWholePair (false);

        tracks[1].plugin.reset();
        tracks[0].plugin.reset();
        testhost::settle();
    }
}

TEST_F (PairLifecycle, ANewPairAfterAnEarlierOneClosedStartsWithThePrimaryAudible)
{
    // The earlier pair leaves the registry's mute off: its secondary was the audible one.
    makePair();
    ASSERT_FALSE ((bool) registry->secondaryMuted.get());
    tracks[1].plugin.reset();
    tracks[0].plugin.reset();
    testhost::settle();

    openPair();
    expectWholePair (true);
}

TEST_F (PairLifecycle, InstancesMadeBackToBackStillTakeTheirCreationOrder)
{
    // Hosts that open a project make instances within one millisecond; each must get a time stamp of
    // its own, later than the one before, so that all of them can enter the map.
    constexpr int count = 24;
    std::vector<std::unique_ptr<PluginInstance>> burst;

    for (int i = 0; i < count; ++i)
        burst.push_back (std::make_unique<PluginInstance>());

    for (int i = 1; i < count; ++i)
        EXPECT_GT (timeStampOf (*burst[(size_t) i]), timeStampOf (*burst[(size_t) i - 1])) << i;

    // Made at once on several threads: every one distinct.
    std::vector<std::unique_ptr<PluginInstance>> parallel (count);
    {
        std::vector<std::thread> threads;

        for (int i = 0; i < count; ++i)
            threads.emplace_back ([&parallel, i] { parallel[(size_t) i] = std::make_unique<PluginInstance>(); });

        for (auto& t : threads)
            t.join();
    }

    std::set<long long> stamps;

    for (auto& instance : parallel)
        stamps.insert (timeStampOf (*instance));

    EXPECT_EQ (stamps.size(), (size_t) count);

    // The first two of the burst, registered, are a pair.
    burst[1]->saveClassInfo();
    burst[0]->saveClassInfo();
    testhost::settle();

    EXPECT_EQ (burst[0]->role(), P);
    EXPECT_EQ (burst[1]->role(), S);
    EXPECT_TRUE (burst[0]->proxy().isLinked());
    EXPECT_FALSE (testhost::isAudible (*burst[1])) << "the secondary starts muted";
    EXPECT_TRUE (testhost::isAudible (*burst[0]));
}
