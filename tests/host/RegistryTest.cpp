/*
 * Gives each registry test a known starting point and checks its end: SetUp fails at once on
 * entries or subscribers that earlier tests left, and TearDown reports any entries its own test
 * left and then erases them.
 */
#include "RegistryTest.h"

namespace testhost
{
    void RegistryTest::SetUp()
    {
        ASSERT_TRUE (mapEntries().empty()) << "an earlier test left entries in the instance map";
        ASSERT_TRUE (registry().instanceMap.getSubscribers().empty()) << "an earlier test left subscribers of the instance map";

        // The settle that follows delivers the notifications of these values before the test body
        // starts.
        registry().secondaryMuted.set (true);
        registry().secondaryGain.set (0.0);
        registry().secondaryNotes.set (juce::String());
        settle();
    }

    void RegistryTest::TearDown()
    {
        settle();

        const auto left = mapEntries();
        EXPECT_TRUE (left.empty()) << "the test's instances are gone, but " << left.size() << " entries stayed in the map";

        // Cleared so that one fault is reported once, not again by every later test.
        for (const auto& entry : left)
            registry().instanceMap.erase (entry.first);
    }
}
