/*
 * Checks the subscription map, the per-process registry record and its shared values.
 * `InstanceMap` notifies its subscribers in order on a new-key insert and on every erase; it keeps
 * entries sorted by key and copies its subscriber list along with them. `TandrelleSharedMemory` is
 * shared through `juce::SharedResourcePointer`, so every handle and instance sees one record that
 * outlives the instances. Its shared values post coalesced notifications to the message thread,
 * guarded by a `LifetimeGuard` token. Registry work done off the message thread must raise an
 * assertion, which `testhost::ExpectedAssertions` counts.
 */
#include "MapRecorder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    // A map of its own with three recorders subscribed in the order P, Q, R, each writing its name into
    // the log as the map calls it.
    struct MapFixture : ::testing::Test
    {
        InstanceMap<long long, juce::String> map;
        std::string log;
        // Members are built in declaration order, so the map exists before the recorders subscribe
        // to it.
        testhost::MapRecorder p { map, log, "P" }, q { map, log, "Q" }, r { map, log, "R" };
    };
}

TEST_F (MapFixture, InsertOfANewKeyAndEveryEraseNotifyInSubscriptionOrder)
{
    struct Step
    {
        std::function<void()> operation;
        const char* calls;
        const char* what;
    };

    // Inserting a key that is already present notifies nobody, but erase notifies every subscriber
    // even when the key is absent.
    const Step steps[] = {
        { [&] { map.insert ({ 200, "b" }); }, "PQR", "insert of a new key" },
        { [&] { map.insert ({ 200, "other" }); }, "", "insert of a present key" },
        { [&] { map.erase (999); }, "PQR", "erase of an absent key" },
        { [&] { map.erase (200); }, "PQR", "erase of a present key" },
        { [&] { map.unsubscribe (&q); map.insert ({ 1, "a" }); }, "PR", "after unsubscribing Q" },
    };

    for (const auto& step : steps)
    {
        // The log is cleared before each step so that it holds only that step's calls.
        log.clear();
        step.operation();
        EXPECT_EQ (log, step.calls) << step.what;
    }
}

TEST_F (MapFixture, APresentKeyKeepsItsValue)
{
    map.insert ({ 5, "a" });
    // The second insert of key 5 is ignored rather than overwriting the value.
    map.insert ({ 5, "b" });

    ASSERT_EQ (map.getEntries().size(), 1u);
    EXPECT_EQ (map.getEntries().at (5), "a");
}

TEST_F (MapFixture, EraseRemovesTheKeyWhateverItsValue)
{
    // Erase is by key alone, with no check of the stored value.
    map.insert ({ 5, "someone else's uuid" });
    map.erase (5);
    EXPECT_TRUE (map.getEntries().empty());
}

TEST_F (MapFixture, RepeatedSubscribersAreCalledOnceForEachOccurrenceAndUnsubscribedTogether)
{
    // After this the subscriber list is P, Q, P: a repeated subscribe adds a second occurrence.
    map.unsubscribe (&r);
    map.subscribe (&p);

    // Key 1 is absent, but erase still notifies, once for each occurrence in the list.
    map.erase (1);
    EXPECT_EQ (log, "PQP");

    log.clear();
    // One unsubscribe removes every occurrence of P, leaving only Q.
    map.unsubscribe (&p);
    map.erase (1);
    EXPECT_EQ (log, "Q");
}

TEST_F (MapFixture, EntriesComeInAscendingSignedKeyOrder)
{
    for (const long long key : { 300LL, -5LL, 100LL, 0LL, -1000LL, 200LL })
        map.insert ({ key, juce::String (key) });

    std::vector<long long> keys;
    for (const auto& entry : map.getEntries())
        keys.push_back (entry.first);

    // Keys are ordered as signed values, so negative keys come before zero.
    EXPECT_EQ (keys, (std::vector<long long> { -1000, -5, 0, 100, 200, 300 }));
}

TEST_F (MapFixture, ACopyHoldsTheSameEntries)
{
    map.insert ({ 1, "a" });

    const auto copy = map;
    EXPECT_EQ (copy.getEntries(), map.getEntries());
    // The copy keeps all three subscribers as well as the entries.
    EXPECT_EQ (copy.getSubscribers().size(), 3u);
}

//==============================================================================
TEST (Registry, AFreshRecordHoldsItsStartValues)
{
    // Built directly rather than through the shared pointer, so it starts from its start values
    // whatever the process record holds.
    TandrelleSharedMemory fresh;

    EXPECT_TRUE (fresh.instanceMap.getEntries().empty());
    EXPECT_TRUE (fresh.instanceMap.getSubscribers().empty());

    const auto muted = fresh.secondaryMuted.get();
    EXPECT_TRUE (muted.isBool());
    // Secondary mute starts as a boolean true, and secondary gain as the double 0.0.
    EXPECT_TRUE ((bool) muted);

    const auto gain = fresh.secondaryGain.get();
    EXPECT_TRUE (gain.isDouble());
    EXPECT_EQ ((double) gain, 0.0);

    // Each text field starts holding a string.
    for (const auto* text : { &fresh.primaryUuid, &fresh.primaryName, &fresh.secondaryNotes, &fresh.secondaryName })
    {
        EXPECT_TRUE (text->get().isString());
        EXPECT_EQ (text->get().toString(), "");
    }

    fresh.withSecondaryMeters ([] (LevelSmoother& channel0, LevelSmoother& channel1)
                               {
                                   for (auto* level : { &channel0, &channel1 })
                                   {
                                       EXPECT_EQ (level->getCurrentValue(), -60.0f);
                                       EXPECT_EQ (level->getTargetValue(), -60.0f);
                                       // Both meter channels rest at -60 with no ramp in progress.
                                       EXPECT_EQ (level->getRampLength(), 0);
                                   }
                               });
}

TEST (Registry, OneRecordPerProcessSharedByEveryHandleAndInstance)
{
    juce::SharedResourcePointer<TandrelleSharedMemory> a, b;
    EXPECT_EQ (&*a, &*b);
    // Two handles point at one object, and exactly one record is alive.
    EXPECT_EQ (TandrelleSharedMemory::getNumLiveRecords(), 1);

    {
        testhost::PluginInstance instance;
        instance.saveClassInfo();

        EXPECT_EQ (TandrelleSharedMemory::getNumLiveRecords(), 1) << "the processor and its proxy make none of their own";
        // The map entry appears only after `saveClassInfo`.
        EXPECT_EQ (a->instanceMap.getEntries().size(), 1u) << "the instance registers in the handles' record";
    }

    EXPECT_EQ (TandrelleSharedMemory::getNumLiveRecords(), 1);
    // The instance's entry is gone once it is destroyed, but the record itself survives.
    EXPECT_TRUE (a->instanceMap.getEntries().empty());
}

TEST (Registry, LivesOnWithNoInstanceAliveKeepingWhatWasWritten)
{
    auto& registry = testhost::registry();

    {
        testhost::PluginInstance instance;
        registry.secondaryNotes.set ("left behind");
    }

    // `later` never calls `saveClassInfo`, so the map stays empty while the notes written earlier
    // remain.
    testhost::PluginInstance later;
    EXPECT_EQ (registry.secondaryNotes.get().toString(), "left behind");
    EXPECT_TRUE (registry.instanceMap.getEntries().empty());
}

//==============================================================================
namespace
{
    struct CountingListener : juce::Value::Listener
    {
        void valueChanged (juce::Value&) override { ++calls; }
        int calls = 0;
    };
}

TEST (SharedValueNotifications, ComeLaterOnTheMessageThreadCoalescedAndOnlyOnChange)
{
    TandrelleSharedMemory registry;
    CountingListener listener;
    LifetimeGuard guard;
    registry.secondaryGain.addListener (&listener, guard.token());
    // Adding the same listener with the same guard a second time still gives one registration.
    registry.secondaryGain.addListener (&listener, guard.token());

    registry.secondaryGain.set (-1.0);
    registry.secondaryGain.set (-2.0);
    // Notifications are delivered only on the message thread; `settle` runs them.
    EXPECT_EQ (listener.calls, 0) << "notifications are posted, not immediate";
    testhost::settle();
    EXPECT_EQ (listener.calls, 1) << "two writes, one notification, one registration";
    EXPECT_EQ ((double) registry.secondaryGain.get(), -2.0);

    registry.secondaryGain.set (-2.0);
    testhost::settle();
    // Writing an equal value of the same type posts nothing.
    EXPECT_EQ (listener.calls, 1) << "an equal write of the same type tells nobody";

    registry.secondaryMuted.addListener (&listener, guard.token());
    registry.secondaryMuted.set (1.0);
    testhost::settle();
    // The comparison covers the type too, so a double 1.0 written over a boolean true counts as a
    // change.
    EXPECT_EQ (listener.calls, 2) << "double 1.0 over bool true is a change of type";

    registry.secondaryGain.removeListener (&listener);
    // After `removeListener` later writes reach nobody.
    registry.secondaryGain.set (3.0);
    testhost::settle();
    EXPECT_EQ (listener.calls, 2);
}

TEST (SharedValueNotifications, NeverReachAListenerWhoseGuardWasRevoked)
{
    TandrelleSharedMemory registry;
    CountingListener listener;

    {
        LifetimeGuard guard;
        registry.secondaryName.addListener (&listener, guard.token());
        // The notification is still pending when the guard goes out of scope and revokes the
        // token.
        registry.secondaryName.set ("pending when the listener goes");
    }

    testhost::settle();
    // The revoked token stops delivery, even though the listener object itself is still alive.
    EXPECT_EQ (listener.calls, 0);
}

// Registry work belongs to the message thread; a path that reaches it from any other thread trips an
// assertion, which fails the test that took that path.
TEST (MessageThreadWork, ReachedFromAnotherThreadIsCaught)
{
    struct Case
    {
        const char* what;
        std::function<void (testhost::PluginInstance&, TandrelleSharedMemory&)> offTheMessageThread;
    };

    // Three routes into registry work: a value write, a map change, and a role rule run directly.
    const Case cases[] = {
        { "a registry value written", [] (auto&, auto& registry) { registry.secondaryNotes.set ("from a host thread"); } },
        { "the instance map changed", [] (auto& instance, auto& registry)
          {
              registry.instanceMap.insert ({ 7, "from a host thread" });
              registry.instanceMap.erase (7);
              // The instance is unused in this case.
              juce::ignoreUnused (instance);
          } },
        { "a role rule run", [] (auto& instance, auto&) { instance.processor().instanceMapUpdated(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testhost::PluginInstance instance;

        {
            testhost::ExpectedAssertions expected;
            // The work runs on a fresh thread that is joined at once, so the assertion is logged
            // before the count is read.
            std::thread ([&] { c.offTheMessageThread (instance, testhost::registry()); }).join();
            EXPECT_GT (expected.logged(), 0);
        }

        // Settled so that anything the off-thread work posted is handled before the next case
        // starts.
        testhost::settle();
    }

    // The same on the message thread is what the plug-in does all the time.
    testhost::ExpectedAssertions none;
    // The same kind of write made on the message thread must log no assertion.
    testhost::registry().secondaryNotes.set (juce::String());
    testhost::settle();
    EXPECT_EQ (none.logged(), 0);
}
