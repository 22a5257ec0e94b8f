#include "LinkedPair.h"
#include "RegistryTest.h"
#include "Watchdog.h"

#include "editor/PluginEditor.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <list>
#include <mutex>
#include <random>
#include <thread>

using testhost::registry;
using testhost::roleGivenBy;

// Many instances in one process, each driven the way hosts drive plug-ins: opened, saved, restored,
// bypassed and closed on host threads, rendered on render threads, automated, while the message
// thread delivers the registry's notifications and reads meters through the partner proxies.
// Run under ThreadSanitizer and AddressSanitizer too: any race, use after free or deadlock fails it.

namespace
{
    using namespace std::chrono_literals;
}

using LifecycleStress = testhost::RegistryTest;

TEST_F (LifecycleStress, InstancesComeAndGoOnHostThreadsWhileOthersRender)
{
    const auto duration = 3s;
    testhost::Watchdog watchdog (120s, "the stress run");

    // Long-lived instances, each rendered on its own render thread.
    std::list<testhost::PluginInstance> residents (3);
    for (auto& resident : residents)
    {
        resident.prepare (48000.0, 256);
        resident.saveClassInfo();
    }

    std::list<testhost::RenderThread> renderers;
    for (auto& resident : residents)
        renderers.emplace_back (resident, 256, 0.3f);

    std::atomic<bool> running { true };
    std::atomic<long long> cycles { 0 };
    std::vector<std::thread> threads;

    // Host threads: open an instance, register it, name it, render, restore, bypass, close.
    for (int t = 0; t < 3; ++t)
    {
        threads.emplace_back ([&, t]
                              {
                                  std::mt19937 random ((unsigned) t);

                                  while (running.load())
                                  {
                                      testhost::PluginInstance visitor;
                                      visitor.prepare (44100.0, 128);
                                      const auto saved = visitor.saveClassInfo();
                                      visitor.setTrackName ("Visitor " + juce::String (t));
                                      visitor.processor().updateTrackNotes ("notes " + juce::String ((int) random()));

                                      auto block = testhost::sineBlock (2, 128, 0.5f);
                                      visitor.render (block);

                                      if (random() % 2 == 0)
                                          visitor.restoreClassInfo (saved);

                                      visitor.setHostBypass (true);
                                      visitor.setHostBypass (false);
                                      visitor.release();
                                      cycles.fetch_add (1);
                                  }
                              });
    }

    // Automation: bypass, gains and mutes of the residents.
    threads.emplace_back ([&]
                          {
                              std::mt19937 random (99);

                              while (running.load())
                              {
                                  for (auto& resident : residents)
                                  {
                                      switch (random() % 4)
                                      {
                                          case 0: resident.setHostBypass (random() % 3 == 0); break;
                                          case 1: resident.automate ("gainR", (float) ((int) (random() % 1200) - 600) / 100.0f); break;
                                          case 2: resident.automate ("mutedR", (float) (random() % 2)); break;
                                          default: resident.automate ("mutedL", (float) (random() % 2)); break;
                                      }
                                  }

                                  std::this_thread::sleep_for (1ms);
                              }
                          });

    // The message thread: notifications, posted calls, and what the right strips read.
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);

        for (auto& resident : residents)
        {
            resident.proxy().getRMSValue (0);
            resident.proxy().getRMSValue (1);
            resident.proxy().isMuted();
            resident.proxy().getTrackProperties();
            resident.proxy().getTrackNotes();
            resident.processor().getRMSValue (0);
        }
    }

    running.store (false);

    // Keep delivering messages while the threads wind down: closing off the message thread needs it.
    for (auto& thread : threads)
    {
        auto finished = std::make_shared<std::atomic<bool>> (false);
        std::thread joiner ([&thread, finished] { thread.join(); finished->store (true); });
        testhost::pumpUntil ([&] { return finished->load(); }, 60s);
        joiner.join();
    }

    renderers.clear();

    for (auto& resident : residents)
        resident.setHostBypass (false);

    testhost::settle();

    EXPECT_GT (cycles.load(), 0);

    const auto entries = registry().instanceMap.getEntries();
    EXPECT_EQ (entries.size(), residents.size()) << "only the residents are left in the map";

    for (auto& resident : residents)
        EXPECT_EQ (resident.role(), (int) roleGivenBy (entries, resident));

    residents.clear();
    testhost::settle();
    EXPECT_TRUE (registry().instanceMap.getEntries().empty());
}

TEST_F (LifecycleStress, MutesChangedOnTwoThreadsAtOnceNeverDeadlockAndEndExclusive)
{
    testhost::Watchdog watchdog (60s, "the stress run");

    testhost::PluginInstance primary;
    primary.saveClassInfo();
    ASSERT_EQ (primary.role(), (int) InstanceRole::primary);
    ASSERT_TRUE (primary.processor().isXORMuteOn());

    constexpr int changes = 4000;
    std::thread left ([&]
                      {
                          for (int i = 0; i < changes; ++i)
                              primary.automate ("mutedL", (float) (i % 2));
                      });
    std::thread right ([&]
                       {
                           for (int i = 0; i < changes; ++i)
                               primary.automate ("mutedR", (float) ((i / 3) % 2));
                       });

    auto finished = std::make_shared<std::atomic<int>> (0);
    std::thread joiner ([&] { left.join(); right.join(); finished->store (1); });
    ASSERT_TRUE (testhost::pumpUntil ([&] { return finished->load() == 1; }, 30s));
    joiner.join();

    // An exchange that met another one half-way finishes on the message thread.
    testhost::settle();
    EXPECT_NE (primary.parameter ("mutedL"), primary.parameter ("mutedR"));
}

//==============================================================================
// Automation while the message thread is busy (a host's main thread drawing, loading, or blocked):
// however many changes arrive, the plug-in leaves a bounded number of messages behind, and once the
// message thread runs, everything the changes make visible is as if each had been delivered alone.
namespace
{
    // What the user and the partner see of the pair.
    struct Visible
    {
        float gainL, mutedL, mutedR;
        double storedGain;
        bool primaryAudible, secondaryAudible;
        bool registryMute;
        float secondaryMutedL;
        bool noticeShown;

        bool operator== (const Visible&) const = default;
    };

    void PrintTo (const Visible& v, std::ostream* os)
    {
        *os << "gainL " << v.gainL << ", mutedL " << v.mutedL << ", mutedR " << v.mutedR << ", stored gain " << v.storedGain
            << ", audible " << v.primaryAudible << "/" << v.secondaryAudible << ", registry mute " << v.registryMute
            << ", secondary mutedL " << v.secondaryMutedL << ", notice " << v.noticeShown;
    }

    void openThePrimarysWindow (testhost::LinkedPair& pair)
    {
        pair.primary.openView();
        testhost::settle();
    }

    Visible visible (testhost::LinkedPair& pair)
    {
        auto& processor = pair.primary.processor();
        auto* editor = dynamic_cast<PluginProcessorEditor*> (pair.primary.view());

        return { pair.primary.parameter ("gainL"), pair.primary.parameter ("mutedL"), pair.primary.parameter ("mutedR"),
                 (double) processor.getPrivateParamTree()["internalGain"],
                 testhost::isAudible (pair.primary), testhost::isAudible (pair.secondary),
                 (bool) registry().secondaryMuted.get(),
                 pair.secondary.parameter ("mutedL"),
                 editor->secondaryNotice.isVisible() || editor->inactiveNotice.isVisible() || editor->bypassedNotice.isVisible() };
    }

    // The n-th change of the burst: "gainL" and "mutedR" in turn.
    void change (testhost::PluginInstance& instance, int n)
    {
        if (n % 2 == 0)
            instance.automate ("gainL", -6.0f + 0.01f * (float) ((n / 2) % 1201));
        else
            instance.automate ("mutedR", (float) ((n / 2) % 2));
    }
}

TEST_F (LifecycleStress, ABurstOfAutomationWhileTheMessageThreadIsBusyLeavesABoundedQueue)
{
    testhost::Watchdog watchdog (120s, "the burst");
    constexpr int changes = 100'000;

    // Changes delivered one by one, the message thread running after each. What they leave visible
    // depends on the last value of each parameter only, so a sample of the burst ending with its last
    // two changes stands for all of it.
    Visible unmerged;
    {
        testhost::LinkedPair pair ({ .prepared = true });
        openThePrimarysWindow (pair);

        for (int n = 0; n < changes; n += 997)
        {
            change (pair.primary, n);
            testhost::settle();
        }

        change (pair.primary, changes - 2);
        testhost::settle();
        change (pair.primary, changes - 1);
        testhost::settle();
        unmerged = visible (pair);
    }
    testhost::settle();

    testhost::LinkedPair pair ({ .prepared = true });
    openThePrimarysWindow (pair);
    const auto postsBefore = handoff::callsInFlight();
    int postsAfterTheBurst = 0;

    // The message thread is held in join() while the host's thread changes the parameters.
    std::thread host ([&]
                      {
                          for (int n = 0; n < changes; ++n)
                              change (pair.primary, n);

                          postsAfterTheBurst = handoff::callsInFlight();
                      });
    host.join();

    // The burst posted nothing: the work it asked for waits as one flag per instance and kind.
    EXPECT_LE (postsAfterTheBurst, postsBefore);

    testhost::settle();
    EXPECT_EQ (visible (pair), unmerged);
    EXPECT_EQ (handoff::callsInFlight(), 0);
}

TEST_F (LifecycleStress, CallsStillQueuedWhenAnInstanceCloses)
{
    for (int round = 0; round < 20; ++round)
    {
        testhost::PluginInstance secondary;
        {
            testhost::PluginInstance primary;
            primary.saveClassInfo();
            secondary.saveClassInfo();
            primary.openView();

            // Each of these posts to the message thread: notice refreshes, name refreshes, role mirrors,
            // registry notifications for the proxy and the secondary.
            primary.automate ("gainL", 1.0f);
            primary.setTrackName ("closing");
            secondary.setTrackName ("staying");
            primary.automate ("mutedR", 0.0f);
            primary.proxy().updateTrackNotes ("in flight");
        }

        // The primary is gone with all of the above still queued.
        testhost::settle();
        EXPECT_EQ (secondary.role(), (int) InstanceRole::primary);
    }
}

TEST_F (LifecycleStress, ARoleChangedOnAHostThreadReachesTheRoleValueOnTheMessageThread)
{
    testhost::PluginInstance instance;
    std::thread host ([&] { instance.saveClassInfo(); });
    host.join();

    EXPECT_EQ (instance.role(), (int) InstanceRole::inactive) << "not before the message thread runs";
    testhost::settle();
    EXPECT_EQ (instance.role(), (int) InstanceRole::primary);
}

TEST_F (LifecycleStress, ClosingOnAHostThreadWhileTheMessageThreadRuns)
{
    testhost::Watchdog watchdog (60s, "the stress run");

    for (int round = 0; round < 10; ++round)
    {
        auto instance = std::make_unique<testhost::PluginInstance>();
        instance->saveClassInfo();
        instance->automate ("mutedL", 1.0f);

        auto closed = std::make_shared<std::atomic<bool>> (false);
        std::thread host ([&instance, closed] { instance.reset(); closed->store (true); });
        ASSERT_TRUE (testhost::pumpUntil ([&] { return closed->load(); }, 30s));
        host.join();
    }

    testhost::settle();
    EXPECT_TRUE (registry().instanceMap.getEntries().empty());
}
