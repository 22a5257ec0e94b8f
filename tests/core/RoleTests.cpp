#include "LinkedPair.h"
#include "RegistryTest.h"

#include "core/ParameterWrite.h"

#include <optional>

using testhost::registry;
using testhost::mapKeys;
using testhost::timeStampOf;
using testhost::stateWithIdentity;

namespace
{
    class Roles : public testhost::RegistryTest
    {
    protected:
        // Gives the instance the identity (timeStamp, uuid) and enters it into the map, as a restore does.
        // Saving first would enter it under its own time stamp; the restore moves it.
        void enter (testhost::PluginInstance& instance, long long timeStamp, const juce::String& uuid)
        {
            const auto state = stateWithIdentity (instance, timeStamp, uuid);
            instance.restoreClassInfo (state);
        }

        std::vector<int> rolesOf (std::initializer_list<testhost::PluginInstance*> instances)
        {
            std::vector<int> roles;
            for (auto* instance : instances)
                roles.push_back (instance->role());
            return roles;
        }
    };

    constexpr int P = (int) InstanceRole::primary;
    constexpr int S = (int) InstanceRole::secondary;
    constexpr int I = (int) InstanceRole::inactive;
}

TEST_F (Roles, FollowCreationTimeStampsAsEntriesComeAndGo)
{
    testhost::PluginInstance u1, u2, u3;
    enter (u3, 300, "U3");
    enter (u1, 100, "U1");
    enter (u2, 200, "U2");
    EXPECT_EQ (rolesOf ({ &u1, &u2, &u3 }), (std::vector<int> { P, S, I }));

    registry().instanceMap.erase (100);
    EXPECT_EQ (rolesOf ({ &u1, &u2, &u3 }), (std::vector<int> { I, P, S }));

    registry().instanceMap.insert ({ 100, "U1" });
    EXPECT_EQ (rolesOf ({ &u1, &u2, &u3 }), (std::vector<int> { P, S, I }));

    u2.setHostBypass (true);
    EXPECT_EQ (rolesOf ({ &u1, &u2, &u3 }), (std::vector<int> { P, I, S }));

    u2.setHostBypass (false);
    EXPECT_EQ (rolesOf ({ &u1, &u2, &u3 }), (std::vector<int> { P, S, I }));

    u1.setHostBypass (true);
    EXPECT_EQ (rolesOf ({ &u1, &u2, &u3 }), (std::vector<int> { I, P, S }));
    u1.setHostBypass (false);
}

TEST_F (Roles, AnEarlierTimeStampTakesOverThePrimaryRole)
{
    testhost::PluginInstance a, b, earlier;
    enter (a, 5000, "A");
    enter (b, 6000, "B");
    ASSERT_EQ (rolesOf ({ &a, &b, &earlier }), (std::vector<int> { P, S, I }));

    enter (earlier, 1000, "E");
    EXPECT_EQ (rolesOf ({ &a, &b, &earlier }), (std::vector<int> { S, I, P }));
    EXPECT_EQ (registry().primaryUuid.get().toString(), "E");
}

TEST_F (Roles, AnInstanceOutsideTheMapOrBypassedIsInactive)
{
    testhost::PluginInstance registered, outside;
    enter (registered, 100, "R");
    registry().instanceMap.erase (12345);
    EXPECT_EQ (outside.role(), I) << "in no entry, though the map is not empty";

    // A bypassed instance whose identity is in the map through another instance stays inactive.
    testhost::PluginInstance twin;
    twin.setHostBypass (true);
    enter (twin, 100, "R");
    EXPECT_EQ (twin.role(), I);
    EXPECT_EQ (registered.role(), P);
}

// A duplicated track: the copy is handed the original's state, identity included, while the original
// lives. Two instances under one identity would stand in one entry and take one role, and either would
// take the entry with it when it goes; the copy keeps the identity it was created with instead.
TEST_F (Roles, AnIdentityThatALiveInstanceHoldsStaysWithIt)
{
    struct Case
    {
        const char* what;
        bool byUuid;        // the restored identity repeats the live instance's uuid, or only its time stamp
        bool closeOriginal; // which of the two goes at the end
    };

    const Case cases[] = {
        { "a duplicate, then the duplicate closes", true, false },
        { "a duplicate, then the original closes", true, true },
        { "only the time stamp is another's", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        std::optional<testhost::PluginInstance> original, duplicate;
        original.emplace();
        duplicate.emplace();
        enter (*original, 700, "A");
        const auto duplicatesOwn = timeStampOf (*duplicate);

        duplicate->restoreClassInfo (stateWithIdentity (*original, 700, c.byUuid ? "A" : "B"));

        EXPECT_EQ (timeStampOf (*duplicate), duplicatesOwn);
        EXPECT_NE (duplicate->processor().getUuid(), "A");
        EXPECT_EQ (mapKeys(), (std::vector<long long> { 700, duplicatesOwn }));
        EXPECT_EQ (rolesOf ({ &*original, &*duplicate }), (std::vector<int> { P, S }));

        duplicate->setHostBypass (true);
        EXPECT_EQ (rolesOf ({ &*original, &*duplicate }), (std::vector<int> { P, I }));
        duplicate->setHostBypass (false);

        (c.closeOriginal ? original : duplicate).reset();
        auto& survivor = c.closeOriginal ? *duplicate : *original;
        EXPECT_EQ (survivor.role(), P) << "the survivor keeps its own entry";
        EXPECT_EQ (mapKeys(), (std::vector<long long> { c.closeOriginal ? duplicatesOwn : 700 }));
    }
}

TEST_F (Roles, ANewSecondaryAdoptsTheRegistrysMuteAndPublishesItsChannel)
{
    testhost::PluginInstance primary, secondary;
    primary.saveClassInfo();

    secondary.setTrackName ("Mix B");
    secondary.processor().updateTrackNotes ("louder chorus");
    secondary.automate ("gainL", -2.5f);
    secondary.prepare();
    ASSERT_FALSE (secondary.processor().isMuted());

    secondary.saveClassInfo();
    ASSERT_EQ (secondary.role(), S);

    // A save's role takes effect at the message thread's next turn, once the host is done saving;
    // until then a new secondary is silent.
    EXPECT_FALSE (testhost::isAudible (secondary));
    testhost::settle();
    EXPECT_TRUE (secondary.processor().isMuted()) << "a fresh registry's mute is on";
    EXPECT_EQ ((double) registry().secondaryGain.get(), -2.5);
    EXPECT_EQ (registry().secondaryName.get().toString(), "Mix B");
    EXPECT_EQ (registry().secondaryNotes.get().toString(), "louder chorus");

    // Its meters are the ones the registry now names. Its mute is the pair's: the primary unmutes it.
    primary.automate ("mutedR", 0.0f);
    testhost::settle();
    ASSERT_FALSE (secondary.processor().isMuted());
    for (int i = 0; i < 40; ++i)
    {
        auto block = testhost::constantBlock (2, 512, 0.5f);
        secondary.render (block);
    }

    const auto published = registry().withSecondaryMeters ([] (LevelSmoother& channel0, LevelSmoother&) { return channel0.getCurrentValue(); });
    EXPECT_EQ (published, secondary.processor().getRMSValue (0));
    EXPECT_NEAR (published, -6.02f - 2.5f, 0.01f);
}

TEST_F (Roles, ARunThatKeepsTheRolePublishesNothing)
{
    testhost::PluginInstance primary, secondary, later;
    primary.saveClassInfo();
    secondary.saveClassInfo();

    registry().secondaryGain.set (4.0);
    registry().secondaryNotes.set ("set by the primary");
    later.saveClassInfo();

    EXPECT_EQ (rolesOf ({ &primary, &secondary, &later }), (std::vector<int> { P, S, I }));
    EXPECT_EQ ((double) registry().secondaryGain.get(), 4.0);
    EXPECT_EQ (registry().secondaryNotes.get().toString(), "set by the primary");
}

TEST_F (Roles, TheSecondaryFollowsTheRegistryAndStopsWhenItLeavesTheRole)
{
    testhost::LinkedPair pair;
    auto& secondary = pair.secondary;

    registry().secondaryMuted.set (false);
    registry().secondaryGain.set (-4.0);
    registry().secondaryNotes.set ("from the primary");
    testhost::settle();

    EXPECT_FALSE (secondary.processor().isMuted());
    EXPECT_FLOAT_EQ (secondary.parameter ("gainL"), -4.0f);
    EXPECT_EQ (secondary.processor().getTrackNotes(), "from the primary");

    secondary.setHostBypass (true);
    ASSERT_EQ (secondary.role(), I);

    registry().secondaryMuted.set (true);
    registry().secondaryGain.set (1.0);
    registry().secondaryNotes.set ("not for you any more");
    testhost::settle();

    EXPECT_FALSE (secondary.processor().isMuted());
    EXPECT_FLOAT_EQ (secondary.parameter ("gainL"), -4.0f);
    EXPECT_EQ (secondary.processor().getTrackNotes(), "from the primary");
}

TEST_F (Roles, ANotificationAlreadyOnItsWayWhenTheRoleChangesIsDropped)
{
    testhost::LinkedPair pair;
    auto& primary = pair.primary;
    auto& secondary = pair.secondary;

    registry().secondaryGain.set (-5.0);
    primary.setHostBypass (true); // the secondary moves up before the notification is delivered
    ASSERT_EQ (secondary.role(), P);
    testhost::settle();

    EXPECT_FLOAT_EQ (secondary.parameter ("gainL"), 0.0f);
    primary.setHostBypass (false);
}
