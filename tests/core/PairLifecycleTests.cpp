// Instances that a host makes back to back, as it does when it opens a project. The pair's whole
// lifecycles (reopen, rebuild, bypass, closed and new pairs) are the scenarios of PairScenarioTests.cpp.
#include "RegistryTest.h"

#include <memory>
#include <set>
#include <thread>

namespace
{
    using testhost::PluginInstance;
    using testhost::timeStampOf;

    constexpr int P = (int) InstanceRole::primary;
    constexpr int S = (int) InstanceRole::secondary;

    using PairLifecycle = testhost::RegistryTest;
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
