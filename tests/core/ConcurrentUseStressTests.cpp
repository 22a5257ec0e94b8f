#include "RegistryTest.h"
#include "Watchdog.h"

#include "editor/PluginEditor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <random>
#include <thread>
#include <vector>

// All that hosts and a user do to the instances of one process, at once: render threads (in an LV2
// host moving each instance's on/off switch now and then), an Audio Unit host's bypass switch,
// automation, saves and restores, instances opened and closed on host threads, and on the message
// thread the user's windows, opened, closed and clicked. Were a lock still taken off the message
// thread in another order than on it, or registry work still done off it, ThreadSanitizer would see
// the inversion or the race; a deadlock ends the run through the watchdog. Whatever the threads did,
// what they leave must hold together once the message thread has caught up.

namespace
{
    using namespace std::chrono_literals;
    using testhost::Format;
    using testhost::PluginInstance;
    using testhost::registry;
    using testhost::roleGivenBy;

    constexpr auto stressDuration = 3s;
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    bool isLv2 (PluginInstance& instance)
    {
        return instance.processor().wrapperType == juce::AudioProcessor::wrapperType_LV2;
    }

    //==============================================================================
    // A host's render thread for one instance, a block about every millisecond. An LV2 host moves the
    // instance's on/off switch every few dozen blocks; the plug-in follows it inside the block.
    class HostRenderThread
    {
    public:
        HostRenderThread (PluginInstance& instanceToRender, unsigned seed)
            : instance (instanceToRender), lv2 (isLv2 (instanceToRender)), thread ([this, seed] { run (seed); })
        {
        }

        ~HostRenderThread() { stop(); }

        void stop()
        {
            running.store (false);

            if (thread.joinable())
                thread.join();
        }

        bool inAnLv2Host() const { return lv2; }
        long long blocks() const { return rendered.load(); }
        long long switchMoves() const { return moves.load(); }

    private:
        void run (unsigned seed)
        {
            std::mt19937 random (seed);
            const auto source = testhost::sineBlock (2, blockSize, 0.5f);
            juce::AudioBuffer<float> buffer (2, blockSize);
            auto enabledPort = true;
            auto blocksUntilTheSwitchMoves = 1 + random() % 64;

            const auto renderOne = [&]
            {
                buffer.makeCopyOf (source, true);

                if (lv2)
                    instance.renderInLv2Host (buffer, enabledPort);
                else
                    instance.render (buffer);

                rendered.fetch_add (1);
            };

            while (running.load())
            {
                if (lv2 && --blocksUntilTheSwitchMoves == 0)
                {
                    enabledPort = ! enabledPort;
                    blocksUntilTheSwitchMoves = 1 + random() % 64;
                    moves.fetch_add (1);
                }

                renderOne();
                std::this_thread::sleep_for (1ms);
            }

            // The switch ends on, where an LV2 host keeps it for the blocks that the checks render.
            if (! enabledPort)
            {
                enabledPort = true;
                renderOne();
            }
        }

        PluginInstance& instance;
        const bool lv2;
        std::atomic<bool> running { true };
        std::atomic<long long> rendered { 0 }, moves { 0 };
        std::thread thread;
    };

    //==============================================================================
    // Host automation, one lane per parameter, each value in the parameter's own units.
    struct Lane
    {
        const char* parameterID;
        float (*valueFrom) (std::mt19937&);
    };

    float anyGain (std::mt19937& random) { return (float) ((int) (random() % 1201) - 600) / 100.0f; }
    float eitherWay (std::mt19937& random) { return (float) (random() % 2); }
    float mostlyOn (std::mt19937& random) { return random() % 4 == 0 ? 1.0f : 0.0f; }

    const Lane lanes[] = {
        { "gainL",  anyGain },
        { "mutedL", eitherWay },
        { "gainR",  anyGain },
        { "mutedR", eitherWay },
        { "bypass", mostlyOn },
    };

    //==============================================================================
    // What the user clicks in a window.
    using Control = juce::Button& (*) (PluginProcessorEditor&);

    const Control userControls[] = {
        [] (PluginProcessorEditor& e) -> juce::Button& { return e.mainPanel.leftChannelPanel.channelContainer.muteButton; },
        [] (PluginProcessorEditor& e) -> juce::Button& { return e.mainPanel.rightChannelPanel.channelContainer.muteButton; },
        [] (PluginProcessorEditor& e) -> juce::Button& { return e.mainPanel.centreConsole.buttonContainer.swapMuteButton; },
        [] (PluginProcessorEditor& e) -> juce::Button& { return e.mainPanel.centreConsole.buttonContainer.xorMuteButton; },
        [] (PluginProcessorEditor& e) -> juce::Button& { return e.mainPanel.centreConsole.buttonContainer.bypassButton; },
        [] (PluginProcessorEditor& e) -> juce::Button& { return e.mainPanel.centreConsole.buttonContainer.shuffleButton; },
    };

    //==============================================================================
    // Long-lived instances, LV2 and Audio Unit ones in turn so that either kind holds either role, each
    // prepared and registered.
    struct Residents
    {
        Residents()
        {
            for (auto format : { Format::lv2, Format::audioUnit, Format::lv2, Format::audioUnit, Format::lv2 })
            {
                auto& resident = instances.emplace_back (juce::AudioChannelSet::stereo(), format);
                resident.prepare (sampleRate, blockSize);
                resident.saveClassInfo();
                all.push_back (&resident);
            }

            testhost::settle();
        }

        std::list<PluginInstance> instances;
        std::vector<PluginInstance*> all;
    };

    //==============================================================================
    // The hosts' threads, from construction until stop(): a render thread per resident, automation, the
    // Audio Unit host's bypass switch, saves and restores, and instances of both formats opened and
    // closed on host threads.
    class Hosts
    {
    public:
        explicit Hosts (const std::vector<PluginInstance*>& residentsToDrive)
            : residents (residentsToDrive)
        {
            for (auto* resident : residents)
                renderers.emplace_back (*resident, (unsigned) renderers.size() + 1);

            threads.emplace_back ([this] { automate(); });
            threads.emplace_back ([this] { switchAudioUnitBypass(); });
            threads.emplace_back ([this] { saveAndRestore(); });
            threads.emplace_back ([this] { openAndCloseVisitors (Format::audioUnit); });
            threads.emplace_back ([this] { openAndCloseVisitors (Format::lv2); });
        }

        ~Hosts() { stop(); }

        // A host thread that closes an instance holds the message thread still meanwhile: the joins
        // run while the message loop does.
        void stop()
        {
            running.store (false);

            auto joined = std::make_shared<std::atomic<bool>> (false);
            std::thread joiner ([this, joined]
                                {
                                    for (auto& thread : threads)
                                        if (thread.joinable())
                                            thread.join();

                                    joined->store (true);
                                });

            testhost::pumpUntil ([&] { return joined->load(); }, 90s);
            joiner.join();

            for (auto& renderer : renderers)
                renderer.stop();
        }

        // Each kind of thread did its work at least once.
        void expectEachRan() const
        {
            for (const auto& renderer : renderers)
            {
                EXPECT_GT (renderer.blocks(), 0);

                if (renderer.inAnLv2Host())
                    EXPECT_GT (renderer.switchMoves(), 0);
            }

            EXPECT_GT (automated.load(), 0);
            EXPECT_GT (hostBypassSwitches.load(), 0);
            EXPECT_GT (saves.load(), 0);
            EXPECT_GT (restores.load(), 0);
            EXPECT_GT (visits.load(), 0);
        }

    private:
        void automate()
        {
            std::mt19937 random (11);

            while (running.load())
            {
                for (auto* resident : residents)
                {
                    const auto& lane = lanes[random() % std::size (lanes)];
                    resident->automate (lane.parameterID, lane.valueFrom (random));
                    automated.fetch_add (1);
                }

                std::this_thread::sleep_for (1ms);
            }
        }

        void switchAudioUnitBypass()
        {
            std::mt19937 random (13);

            while (running.load())
            {
                for (auto* resident : residents)
                {
                    if (! isLv2 (*resident) && random() % 4 == 0)
                    {
                        resident->setHostBypass (random() % 3 == 0);
                        hostBypassSwitches.fetch_add (1);
                    }
                }

                std::this_thread::sleep_for (3ms);
            }
        }

        // Restores take a state that the same instance saved earlier, as a host's undo does: two
        // instances with one identity are no pair that a host makes.
        void saveAndRestore()
        {
            std::mt19937 random (17);
            std::vector<std::vector<testhost::ClassInfo>> saved (residents.size());

            while (running.load())
            {
                const auto index = random() % residents.size();
                auto& states = saved[index];

                if (states.empty() || random() % 2 == 0)
                {
                    states.push_back (residents[index]->saveClassInfo());
                    saves.fetch_add (1);

                    if (states.size() > 4)
                        states.erase (states.begin());
                }
                else
                {
                    residents[index]->restoreClassInfo (states[random() % states.size()]);
                    restores.fetch_add (1);
                }

                std::this_thread::sleep_for (2ms);
            }
        }

        // Each visitor joins, is named, renders, is switched off and on, maybe restored, and closes,
        // all on this thread.
        void openAndCloseVisitors (Format format)
        {
            std::mt19937 random (format == Format::lv2 ? 19u : 23u);

            while (running.load())
            {
                PluginInstance visitor (juce::AudioChannelSet::stereo(), format);
                visitor.prepare (44100.0, 128);
                const auto saved = visitor.saveClassInfo();
                visitor.setTrackName ("Visitor " + juce::String ((int) format));
                visitor.processor().updateTrackNotes ("notes " + juce::String ((int) random()));

                auto block = testhost::sineBlock (2, 128, 0.5f);

                if (format == Format::lv2)
                {
                    for (const auto enabledPort : { true, false, true })
                        visitor.renderInLv2Host (block, enabledPort);
                }
                else
                {
                    visitor.render (block);
                    visitor.setHostBypass (true);
                    visitor.setHostBypass (false);
                }

                if (random() % 2 == 0)
                    visitor.restoreClassInfo (saved);

                visitor.release();
                visits.fetch_add (1);
            }
        }

        const std::vector<PluginInstance*> residents;
        std::list<HostRenderThread> renderers;
        std::atomic<bool> running { true };
        std::atomic<long long> automated { 0 }, hostBypassSwitches { 0 }, saves { 0 }, restores { 0 }, visits { 0 };
        std::vector<std::thread> threads;
    };

    //==============================================================================
    // The user, on the message thread: opens, resizes, clicks and closes windows. The loop that the user's
    // clicks need runs the plug-in's hand-offs as well.
    class User
    {
    public:
        explicit User (const std::vector<PluginInstance*>& residentsToUse)
            : residents (residentsToUse)
        {
            // The first pair's windows are open from the start.
            openWindow (*residents[0]);
            openWindow (*residents[1]);
        }

        void workFor (std::chrono::milliseconds duration)
        {
            const auto end = std::chrono::steady_clock::now() + duration;

            while (std::chrono::steady_clock::now() < end)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
                actOn (*residents[random() % residents.size()]);
            }
        }

        void closeWindows()
        {
            for (auto* resident : residents)
                resident->closeView();
        }

        int clicks() const { return clicked; }

    private:
        void actOn (PluginInstance& resident)
        {
            const auto action = random() % 16;

            if (action == 0 && resident.view() == nullptr)
            {
                openWindow (resident);
            }
            else if (action == 1)
            {
                resident.closeView();
            }
            else if (auto* editor = dynamic_cast<PluginProcessorEditor*> (resident.view()))
            {
                // Delivered by the loop, and only to a button that is enabled then, as a mouse click is.
                userControls[random() % std::size (userControls)] (*editor).triggerClick();
                ++clicked;
            }
        }

        void openWindow (PluginInstance& resident)
        {
            resident.openView()->setSize (550 + (int) (random() % 200), 400 + (int) (random() % 150));
        }

        const std::vector<PluginInstance*> residents;
        std::mt19937 random { 7 };
        int clicked = 0;
    };

    //==============================================================================
    PluginInstance* withRole (std::list<PluginInstance>& instances, InstanceRole role)
    {
        for (auto& instance : instances)
            if (instance.role() == (int) role)
                return &instance;

        return nullptr;
    }

    juce::String describeRoles (std::list<PluginInstance>& instances)
    {
        juce::StringArray roles;

        for (auto& instance : instances)
            roles.add (juce::String (isLv2 (instance) ? "LV2" : "AU") + (instance.processor().isBypassed() ? " bypassed" : "")
                       + " role " + juce::String (instance.role()) + (instance.processor().isMuted() ? " muted" : ""));

        return roles.joinIntoString (", ");
    }
}

class ConcurrentUse : public testhost::RegistryTest
{
protected:
    // The map holds the live instances that are not bypassed, each once; every instance's role is the
    // one its place in the map gives, and only the partner proxy of a primary with a secondary is linked.
    void expectRolesMatchTheMap (std::list<PluginInstance>& instances)
    {
        const auto entries = registry().instanceMap.getEntries();

        std::vector<juce::String> held, expected;

        for (const auto& entry : entries)
            held.push_back (entry.second);

        for (auto& instance : instances)
            if (! instance.processor().isBypassed())
                expected.push_back (instance.processor().getUuid());

        std::sort (held.begin(), held.end());
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (held, expected) << "the map against the instances that are not bypassed";

        for (auto& instance : instances)
        {
            const auto role = roleGivenBy (entries, instance);
            EXPECT_EQ (instance.role(), (int) role) << describeRoles (instances);
            EXPECT_EQ (instance.proxy().isLinked(), role == InstanceRole::primary && entries.size() >= 2) << describeRoles (instances);
        }
    }

    // Every pair that forms with exclusive mute on plays exactly one of its tracks, whatever mutes the
    // instances were left with: the pairs form anew from an empty map, the instances joining in the
    // given order, and again each time the primary leaves.
    void expectEachPairThatFormsToPlayOneTrack (Residents& residents, const std::vector<PluginInstance*>& joiningOrder)
    {
        for (auto* resident : residents.all)
        {
            if (! resident->processor().isXORMuteOn())
                resident->processor().toggleXORMute();

            resident->automate ("bypass", 1.0f);
        }

        testhost::settle();
        ASSERT_TRUE (registry().instanceMap.getEntries().empty());

        for (auto* resident : joiningOrder)
            resident->automate ("bypass", 0.0f);

        testhost::settle();
        expectRolesMatchTheMap (residents.instances);

        for (size_t pair = 0; pair + 1 < residents.all.size(); ++pair)
        {
            auto* primary = withRole (residents.instances, InstanceRole::primary);
            auto* secondary = withRole (residents.instances, InstanceRole::secondary);
            ASSERT_NE (primary, nullptr) << describeRoles (residents.instances);
            ASSERT_NE (secondary, nullptr) << describeRoles (residents.instances);

            EXPECT_NE (testhost::isAudible (*primary), testhost::isAudible (*secondary))
                << "pair " << pair << ": " << describeRoles (residents.instances);

            primary->automate ("bypass", 1.0f);
            testhost::settle();
            expectRolesMatchTheMap (residents.instances);
        }
    }
};

TEST_F (ConcurrentUse, HostsAndTheUserAtOnceLeaveRolesThatMatchTheMapAndPairsWithOneTrackAudible)
{
    testhost::Watchdog watchdog (120s, "the concurrent use");

    auto residents = std::make_unique<Residents>();
    User user (residents->all);

    {
        Hosts hosts (residents->all);
        user.workFor (stressDuration);
        hosts.stop();
        user.closeWindows();
        hosts.expectEachRan();
    }

    EXPECT_GT (user.clicks(), 0);

    testhost::settle();
    expectRolesMatchTheMap (residents->instances);

    // The last created joins first, so that each one joining after it takes the primary role over.
    const std::vector<PluginInstance*> joiningOrder (residents->all.rbegin(), residents->all.rend());
    expectEachPairThatFormsToPlayOneTrack (*residents, joiningOrder);

    residents.reset();
    testhost::settle();
    EXPECT_TRUE (registry().instanceMap.getEntries().empty());
}
