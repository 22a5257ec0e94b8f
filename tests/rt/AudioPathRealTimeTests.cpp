// The audio path runs on the host's render thread, where an allocation, a lock or a system call can
// stall for longer than a block lasts. processBlock is called here as the render thread calls it, on a
// thread whose every heap call, lock acquisition and system call is counted, while other threads do
// what hosts and the partner instance do at the same time. Every block must count nothing.
#include "RealTimeProbe.h"

#include "LinkedPair.h"
#include "TestHost.h"

#include "core/Decibels.h"
#include "core/ParameterWrite.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

namespace
{
    using testhost::PluginInstance;

    constexpr double sampleRate = 44100.0;
    constexpr int maxBlockSize = 4096;

    // Every size a host may hand over, from the empty block to larger than a tenth of the ramp.
    constexpr int blockSizes[] = { 0, 1, 32, 64, 256, 441, 1024, 4096, 17, 0, 512, 128 };

    // Host signals that between them make the meters start ramps, continue them (the same level twice
    // in a row), finish them (long blocks), take a level at once (exactly 0 dB) and meet silence,
    // levels above full scale, denormals and NaN.
    enum class Signal { sine, steady, steadyAgain, silence, fullScale, aboveFullScale, denormal, quiet, notANumber, count };

    float sampleOf (Signal signal, int channel, int index, int numSamples)
    {
        const auto phase = juce::MathConstants<double>::twoPi * 4.0 * index / std::max (1, numSamples);

        switch (signal)
        {
            case Signal::sine:           return 0.5f * (float) std::sin (phase + channel);
            case Signal::steady:
            case Signal::steadyAgain:    return channel == 0 ? 0.25f : -0.125f;
            case Signal::silence:        return 0.0f;
            case Signal::fullScale:      return channel == 0 ? 1.0f : -1.0f;
            case Signal::aboveFullScale: return 1.8f;
            case Signal::denormal:       return 1.0e-40f;
            case Signal::quiet:          return 0.002f * (float) std::sin (phase);
            case Signal::notANumber:     return index == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.1f;
            case Signal::count:          break;
        }

        return 0.0f;
    }

    // The host's audio buffer: allocated once, handed to the plug-in as blocks of any size.
    class HostBuffer
    {
    public:
        explicit HostBuffer (int numChannels) : storage (numChannels, maxBlockSize), source (numChannels, maxBlockSize) {}

        // Fills the first numSamples with the signal and answers a block that refers to them.
        juce::AudioBuffer<float> block (Signal signal, int numSamples)
        {
            for (int ch = 0; ch < storage.getNumChannels(); ++ch)
                for (int i = 0; i < numSamples; ++i)
                    source.setSample (ch, i, sampleOf (signal, ch, i, numSamples));

            for (int ch = 0; ch < storage.getNumChannels(); ++ch)
                storage.copyFrom (ch, 0, source, ch, 0, numSamples);

            return { storage.getArrayOfWritePointers(), storage.getNumChannels(), numSamples };
        }

        // The latest block as the host filled it, and as the plug-in left it.
        const juce::AudioBuffer<float>& delivered() const { return source; }
        const juce::AudioBuffer<float>& rendered() const { return storage; }

    private:
        juce::AudioBuffer<float> storage, source;
    };

    // Renders blocks on the measured thread, measuring only the processBlock calls.
    class MeasuredRenderer
    {
    public:
        // How the host's wrapper hands a block over; by default it calls processBlock.
        using RenderCall = std::function<void (juce::AudioBuffer<float>&, juce::MidiBuffer&)>;

        MeasuredRenderer (LocalProcessor& p, int numChannels, RenderCall call = {})
            : processor (p),
              buffer (numChannels),
              render (call ? std::move (call) : [&p] (auto& block, auto& midi) { p.processBlock (block, midi); })
        {
        }

        // The next block of the cycle of sizes and signals.
        void renderBlock()
        {
            renderBlock ((Signal) (blocks % (long long) Signal::count),
                         blockSizes[blocks % (long long) std::size (blockSizes)]);
        }

        void renderBlock (Signal signal, int numSamples)
        {
            auto block = buffer.block (signal, numSamples);
            juce::MidiBuffer midi;

            const auto counts = rtprobe::measure ([&] {
                if (hostStepBeforeEachBlock != nullptr)
                    hostStepBeforeEachBlock (blocks);

                render (block, midi);
            });

            if (! counts.isClean() && firstDirtyBlock < 0)
            {
                firstDirtyBlock = blocks;
                firstDirtyBlockSize = numSamples;
            }

            total += counts;
            ++blocks;
        }

        // The instance's first block tells the host every parameter's value, taking the listener locks
        // that JUCE takes around any change; after it there is nothing to tell. Counted apart.
        void renderFirstBlock()
        {
            renderBlock (Signal::sine, 64);
            EXPECT_TRUE (total.isCleanExceptForJucesOwnLocks()) << failure();
            total = {};
            blocks = 0;
            firstDirtyBlock = -1;
        }

        static constexpr int finalBlockSize = 256;

        // Blocks of the cycle until numBlocks have run, then a last block of sine, which the checks
        // below look at.
        void renderCycleThenFinalBlock (long long numBlocks)
        {
            while (blocks < numBlocks)
                renderBlock();

            renderBlock (Signal::sine, finalBlockSize);
        }

        // Whether the last block came out as the host delivered it times gain (1 where it passed through).
        ::testing::AssertionResult finalBlockScaledBy (float gain) const
        {
            const auto& in = buffer.delivered();
            const auto& out = buffer.rendered();

            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                for (int i = 0; i < finalBlockSize; ++i)
                    if (out.getSample (ch, i) != in.getSample (ch, i) * gain)
                        return ::testing::AssertionFailure() << "channel " << ch << " sample " << i << ": "
                                                             << out.getSample (ch, i) << " for " << in.getSample (ch, i);

            return ::testing::AssertionSuccess();
        }

        std::string failure() const
        {
            return total.describe() + " over " + std::to_string (blocks) + " blocks; first at block "
                 + std::to_string (firstDirtyBlock) + " of " + std::to_string (firstDirtyBlockSize) + " samples";
        }

        LocalProcessor& processor;
        HostBuffer buffer;
        RenderCall render;

        // What the host's wrapper does on the render thread right before a block, measured with it.
        std::function<void (long long block)> hostStepBeforeEachBlock;

        rtprobe::Counts total;
        long long blocks = 0;
        long long firstDirtyBlock = -1;
        int firstDirtyBlockSize = 0;
    };

    class AudioPathRealTime : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (renderThread.trapsSystemCalls()) << renderThread.trapError();
        }

        void TearDown() override
        {
            testhost::settle();
        }

        rtprobe::MeasuredThread renderThread;
    };

    int channelsOf (const juce::AudioChannelSet& layout) { return layout.size(); }

    // A primary and a secondary, prepared and linked, as a host runs them.
    testhost::LinkedPair::Options running (testhost::Format format = testhost::Format::audioUnit)
    {
        return { .format = format, .prepared = true, .sampleRate = sampleRate, .maximumBlockSize = maxBlockSize };
    }
}

//==============================================================================
// One instance, its parameters set before the blocks run.
namespace
{
    struct SteadyCase
    {
        const char* name;
        juce::AudioChannelSet layout;
        bool bypassed;
        bool muted;
        float gainDb;
    };

    std::ostream& operator<< (std::ostream& os, const SteadyCase& c) { return os << c.name; }

    const SteadyCase steadyCases[] = {
        //  name                   layout                          bypassed muted  gain dB
        { "StereoTrimmed",         juce::AudioChannelSet::stereo(), false,   false, -3.5f },
        { "StereoUnity",           juce::AudioChannelSet::stereo(), false,   false,  0.0f },
        { "MonoBoosted",           juce::AudioChannelSet::mono(),   false,   false,  4.2f },
        { "StereoMuted",           juce::AudioChannelSet::stereo(), false,   true,  -2.0f },
        { "MonoMuted",             juce::AudioChannelSet::mono(),   false,   true,   0.0f },
        { "StereoBypassed",        juce::AudioChannelSet::stereo(), true,    false,  6.0f },
        { "MonoBypassedAndMuted",  juce::AudioChannelSet::mono(),   true,    true,  -6.0f },
    };

    class AudioPathSteady : public AudioPathRealTime,
                            public ::testing::WithParamInterface<SteadyCase>
    {
    };
}

TEST_P (AudioPathSteady, BlocksOfEverySizeTouchNoHeapNoLockNoSystemCall)
{
    const auto& c = GetParam();

    PluginInstance instance (c.layout);
    instance.automate ("gainL", c.gainDb);
    instance.automate ("mutedL", c.muted ? 1.0f : 0.0f);
    instance.setHostBypass (c.bypassed);
    instance.prepare (sampleRate, maxBlockSize);
    testhost::settle();

    MeasuredRenderer renderer (instance.processor(), channelsOf (c.layout));
    renderThread.run ([&] { renderer.renderFirstBlock(); });
    testhost::settle();
    renderThread.run ([&] { renderer.renderCycleThenFinalBlock (8 * (long long) std::size (blockSizes)); });

    EXPECT_TRUE (renderer.total.isClean()) << renderer.failure();

    // The blocks took the path this row names: the last one was passed through, silenced or scaled,
    // and the meters moved only where sound went through.
    EXPECT_TRUE (renderer.finalBlockScaledBy (c.bypassed ? 1.0f : c.muted ? 0.0f : instance.processor().getGain()));

    EXPECT_EQ (instance.processor().getNumChannels(), c.bypassed ? 2 : channelsOf (c.layout));
    EXPECT_EQ (instance.processor().getRMSValue (0) == -60.0f, c.bypassed || c.muted)
        << "level " << instance.processor().getRMSValue (0);
}

INSTANTIATE_TEST_SUITE_P (Rows, AudioPathSteady, ::testing::ValuesIn (steadyCases),
                          [] (const auto& row) { return std::string (row.param.name); });

//==============================================================================
// In an LV2 host. The processor names no bypass parameter there, so JUCE's LV2 wrapper calls
// processBlock while the host's "enabled" port is on and processBlockBypassed while it is off, and the
// processor follows the port only when it moves. Around that call the wrapper holds the processor's
// callback lock, JUCE's own, as every JUCE wrapper does; what is measured here runs inside it. Every
// block with the port where it was must count nothing; the instance's first block, and a block in which
// the port moves, write "bypass" and run its listeners there (see AudioPathAtTheLv2HostsSwitch).
namespace
{
    struct Lv2Case
    {
        const char* name;
        bool portEnabled;
        bool windowBypassOffAfterThePort; // the window's Bypass switched off once the port has been followed
        bool passesThrough;
    };

    std::ostream& operator<< (std::ostream& os, const Lv2Case& c) { return os << c.name; }

    const Lv2Case lv2Cases[] = {
        //  name                            port on  window off after  passes through
        { "PortOn",                         true,    false,            false },
        { "PortOff",                        false,   false,            true },
        { "PortOffWindowBypassOff",         false,   true,             false },
    };

    class AudioPathInAnLv2Host : public AudioPathRealTime,
                                 public ::testing::WithParamInterface<Lv2Case>
    {
    };
}

TEST_P (AudioPathInAnLv2Host, BlocksWithTheHostsSwitchStillTouchNoHeapNoLockNoSystemCall)
{
    const auto& c = GetParam();

    testhost::PluginInstance instance (juce::AudioChannelSet::stereo(), testhost::Format::lv2);
    instance.prepare (sampleRate, maxBlockSize);
    auto& processor = instance.processor();
    writeParameter (processor.getParameterTree(), "gainL", -2.5);
    ASSERT_EQ (processor.getBypassParameter(), nullptr);

    MeasuredRenderer renderer (processor, 2, [&] (auto& block, auto& midi)
    {
        if (c.portEnabled)
            processor.processBlock (block, midi);
        else
            processor.processBlockBypassed (block, midi);
    });

    // The first block takes the port's state; AudioPathAtTheLv2HostsSwitch measures it.
    renderThread.run ([&] { renderer.renderBlock (Signal::sine, 64); });
    testhost::settle();

    if (c.windowBypassOffAfterThePort)
        writeParameter (processor.getParameterTree(), "bypass", 0.0);

    testhost::settle();
    renderer.total = {};
    renderer.firstDirtyBlock = -1;

    renderThread.run ([&] { renderer.renderCycleThenFinalBlock (4 * (long long) std::size (blockSizes)); });

    EXPECT_TRUE (renderer.total.isClean()) << renderer.failure();
    EXPECT_TRUE (renderer.finalBlockScaledBy (c.passesThrough ? 1.0f : processor.getGain()));
}

INSTANTIATE_TEST_SUITE_P (Rows, AudioPathInAnLv2Host, ::testing::ValuesIn (lv2Cases),
                          [] (const auto& row) { return std::string (row.param.name); });

//==============================================================================
// The blocks of an LV2 instance that act on "bypass" on the render thread: its first block, which joins
// the pair with the port on and bypasses the instance with the port off, and each block in which the
// host's switch moves, which takes the instance out of the pair or back in. A host runs them with the partner alive and both windows open,
// its main thread running the message loop between and during blocks. Such a block must touch no heap,
// make no system call and take no lock but JUCE's own listener locks, however the pair's roles change.
namespace
{
    // One LV2 instance as a host holds it: prepared, and registered by the host's first save.
    void openLv2Instance (std::optional<testhost::PluginInstance>& instance)
    {
        instance.emplace (juce::AudioChannelSet::stereo(), testhost::Format::lv2);
        instance->prepare (sampleRate, maxBlockSize);
        instance->saveClassInfo();
    }

    // Renders one block at a time through the wrapper's call for the port as it is.
    struct Lv2Renderer
    {
        explicit Lv2Renderer (LocalProcessor& processor)
            : renderer (processor, 2, [this, &processor] (auto& block, auto& midi)
                        {
                            if (portEnabled)
                                processor.processBlock (block, midi);
                            else
                                processor.processBlockBypassed (block, midi);
                        })
        {
        }

        // One block with the port as given, while the message thread runs; answers what it counted.
        rtprobe::Counts renderBlock (rtprobe::MeasuredThread& thread, bool port)
        {
            portEnabled = port;
            renderer.total = {};
            thread.run ([this] { renderer.renderBlock (Signal::sine, 64); },
                        [] { testhost::pumpFor (std::chrono::milliseconds (1)); });
            testhost::settle();
            return renderer.total;
        }

        bool portEnabled = true;
        MeasuredRenderer renderer;
    };

    enum class Port { none, on, off };

    struct Lv2SwitchCase
    {
        const char* name;
        bool onThePrimary;
        Port before;      // the port at the instance's blocks before the measured one; none: it is the first
        bool portAtTheBlock;
        bool partner;
        bool windows;
    };

    std::ostream& operator<< (std::ostream& os, const Lv2SwitchCase& c) { return os << c.name; }

    const Lv2SwitchCase lv2SwitchCases[] = {
        //  name                                    primary  before      at the block  partner  windows
        { "PrimaryFirstBlockPortOn",                true,    Port::none, true,         true,    true },
        { "PrimaryFirstBlockPortOff",               true,    Port::none, false,        true,    true },
        { "PrimaryPortOnToOff",                     true,    Port::on,   false,        true,    true },
        { "PrimaryPortOffToOn",                     true,    Port::off,  true,         true,    true },
        { "SecondaryFirstBlockPortOn",              false,   Port::none, true,         true,    true },
        { "SecondaryFirstBlockPortOff",             false,   Port::none, false,        true,    true },
        { "SecondaryPortOnToOff",                   false,   Port::on,   false,        true,    true },
        { "SecondaryPortOffToOn",                   false,   Port::off,  true,         true,    true },

        // Without windows: what is left is the plug-in's own work at the switch, not its editor's.
        { "PrimaryFirstBlockPortOnNoWindows",       true,    Port::none, true,         true,    false },
        { "PrimaryFirstBlockPortOffNoWindows",      true,    Port::none, false,        true,    false },
        { "PrimaryPortOnToOffNoWindows",            true,    Port::on,   false,        true,    false },
        { "PrimaryPortOffToOnNoWindows",            true,    Port::off,  true,         true,    false },
        { "SecondaryFirstBlockPortOnNoWindows",     false,   Port::none, true,         true,    false },
        { "SecondaryFirstBlockPortOffNoWindows",    false,   Port::none, false,        true,    false },
        { "SecondaryPortOnToOffNoWindows",          false,   Port::on,   false,        true,    false },
        { "SecondaryPortOffToOnNoWindows",          false,   Port::off,  true,         true,    false },

        // Alone: no partner's role changes with the instance's.
        { "AloneFirstBlockPortOn",                  true,    Port::none, true,         false,   false },
        { "AloneFirstBlockPortOff",                 true,    Port::none, false,        false,   false },
        { "AlonePortOnToOff",                       true,    Port::on,   false,        false,   false },
        { "AlonePortOffToOn",                       true,    Port::off,  true,         false,   false },
    };

    class AudioPathAtTheLv2HostsSwitch : public AudioPathRealTime,
                                         public ::testing::WithParamInterface<Lv2SwitchCase>
    {
    };
}

TEST_P (AudioPathAtTheLv2HostsSwitch, TheBlockThatWritesBypassTouchesNoHeapMakesNoSystemCallAndTakesOnlyJucesLocks)
{
    const auto& c = GetParam();

    // Created in this order, so the first is the primary.
    std::optional<testhost::PluginInstance> first, second;
    openLv2Instance (first);

    if (c.partner)
        openLv2Instance (second);

    testhost::settle();

    auto& instance = c.onThePrimary ? *first : *second;
    auto* partner = ! c.partner ? nullptr : c.onThePrimary ? &*second : &*first;
    const auto role = c.onThePrimary ? 0 : 1;

    ASSERT_EQ (instance.role(), role);
    ASSERT_EQ (first->proxy().isLinked(), c.partner) << "a primary links only to a registered secondary";

    if (c.windows)
    {
        // As a host makes the windows on its main thread, sized but never put on the desktop.
        first->openView()->setSize (700, 500);
        second->openView()->setSize (700, 500);
        testhost::settle();
    }

    // The partner runs on the same render thread, and has had its first block.
    std::optional<Lv2Renderer> partnerRenderer;

    if (partner != nullptr)
    {
        partnerRenderer.emplace (partner->processor());
        partnerRenderer->renderBlock (renderThread, true);
    }

    Lv2Renderer renderer (instance.processor());

    if (c.before != Port::none)
        renderer.renderBlock (renderThread, c.before == Port::on);

    const auto counts = renderer.renderBlock (renderThread, c.portAtTheBlock);
    EXPECT_TRUE (counts.isCleanExceptForJucesOwnLocks()) << counts.describe();

    // The block measured is the one that moved the instance: "bypass" follows the port, the instance
    // left the pair or took its place again, and the partner took the primary's place or kept it.
    EXPECT_EQ (instance.processor().isBypassed(), ! c.portAtTheBlock);
    EXPECT_EQ (instance.role(), c.portAtTheBlock ? role : 2);

    if (partner != nullptr)
        EXPECT_EQ (partner->role(), c.portAtTheBlock ? 1 - role : 0);

    // And the next block, with the port where it now is, counts nothing: the harness adds nothing.
    const auto next = renderer.renderBlock (renderThread, c.portAtTheBlock);
    EXPECT_TRUE (next.isClean()) << next.describe();
}

INSTANTIATE_TEST_SUITE_P (Rows, AudioPathAtTheLv2HostsSwitch, ::testing::ValuesIn (lv2SwitchCases),
                          [] (const auto& row) { return std::string (row.param.name); });

//==============================================================================
// Changes that land while blocks run, made from another thread as host automation makes them.
namespace
{
    struct ConcurrentCase
    {
        const char* name;
        juce::AudioChannelSet layout;
        void (*change) (PluginInstance&, int step);
    };

    std::ostream& operator<< (std::ostream& os, const ConcurrentCase& c) { return os << c.name; }

    const ConcurrentCase concurrentCases[] = {
        { "StereoGainSweep", juce::AudioChannelSet::stereo(),
          [] (PluginInstance& p, int step) { p.automate ("gainL", -6.0f + 0.01f * (float) (step % 1201)); } },
        { "MonoGainSweep", juce::AudioChannelSet::mono(),
          [] (PluginInstance& p, int step) { p.automate ("gainL", 6.0f - 0.01f * (float) (step % 1201)); } },
        { "StereoMuteToggling", juce::AudioChannelSet::stereo(),
          [] (PluginInstance& p, int step) { p.automate ("mutedL", (float) (step % 2)); } },
        { "MonoGainAndMute", juce::AudioChannelSet::mono(),
          [] (PluginInstance& p, int step) {
              if (step % 3 == 0)
                  p.automate ("mutedL", (float) ((step / 3) % 2));
              else
                  p.automate ("gainL", -3.0f + 0.37f * (float) (step % 17));
          } },
        { "StereoHostBypassSwitching", juce::AudioChannelSet::stereo(),
          [] (PluginInstance& p, int step) { p.setHostBypass (step % 2 == 1); } },
    };

    class AudioPathConcurrent : public AudioPathRealTime,
                                public ::testing::WithParamInterface<ConcurrentCase>
    {
    };
}

TEST_P (AudioPathConcurrent, ChangesLandingDuringBlocksTouchNoHeapNoLockNoSystemCall)
{
    const auto& c = GetParam();
    constexpr int minChanges = 3000;
    constexpr int maxChanges = 200'000;
    constexpr long long minBlocksWhileChanging = 100;
    constexpr long long minBlocks = 200;
    constexpr long long maxBlocks = 5'000'000;

    PluginInstance instance (c.layout);
    instance.automate ("gainL", -1.5f);
    instance.prepare (sampleRate, maxBlockSize);
    testhost::settle();

    MeasuredRenderer renderer (instance.processor(), channelsOf (c.layout));
    renderThread.run ([&] { renderer.renderFirstBlock(); });
    testhost::settle();

    std::atomic<long long> blocksRendered { 0 };
    std::atomic<bool> changesDone { false };
    std::atomic<long long> blocksWhileChanging { 0 };

    // Changes go on until enough blocks have run among them, however the two threads are scheduled.
    std::thread automation ([&] {
        while (blocksRendered.load() == 0)
            std::this_thread::yield();

        const auto before = blocksRendered.load();

        for (int step = 0; step < maxChanges; ++step)
        {
            c.change (instance, step);

            if (step >= minChanges && blocksRendered.load() - before >= minBlocksWhileChanging)
                break;
        }

        blocksWhileChanging.store (blocksRendered.load() - before);
        changesDone.store (true);
    });

    renderThread.run (
        [&] {
            while ((! changesDone.load() || renderer.blocks < minBlocks) && renderer.blocks < maxBlocks)
            {
                renderer.renderBlock();
                blocksRendered.store (renderer.blocks);
            }
        },
        [] { testhost::pumpFor (std::chrono::milliseconds (1)); });

    automation.join();

    EXPECT_TRUE (renderer.total.isClean()) << renderer.failure();
    EXPECT_GE (blocksWhileChanging.load(), minBlocksWhileChanging) << "too few blocks ran while the changes were made";
}

INSTANTIATE_TEST_SUITE_P (Rows, AudioPathConcurrent, ::testing::ValuesIn (concurrentCases),
                          [] (const auto& row) { return std::string (row.param.name); });

//==============================================================================
// A secondary renders while the primary's window side reads its meters through the partner proxy,
// drives its gain and mute through the registry, and prepares and releases (which resets and
// retargets the secondary's meters).
TEST_F (AudioPathRealTime, SecondaryRendersWhileThePrimaryReadsAndDrivesItsChannel)
{
    testhost::LinkedPair pair (running());
    auto& primary = pair.primary;
    auto& secondary = pair.secondary;
    ASSERT_EQ (primary.role(), 0);
    ASSERT_EQ (secondary.role(), 1);

    MeasuredRenderer renderer (secondary.processor(), 2);
    renderThread.run ([&] { renderer.renderFirstBlock(); });
    testhost::settle();

    std::atomic<bool> stop { false };
    constexpr long long minBlocks = 500;
    constexpr long long maxBlocks = 5'000'000;

    int round = 0;
    float highestProxyLevel = -60.0f;
    const float gains[] = { -4.0f, 2.5f, -0.7f, 5.0f };
    float lastGainR = 0.0f;

    renderThread.run (
        [&] {
            while ((! stop.load() || renderer.blocks < minBlocks) && renderer.blocks < maxBlocks)
                renderer.renderBlock();
        },
        [&] {
            testhost::pumpFor (std::chrono::milliseconds (2));

            highestProxyLevel = std::max ({ highestProxyLevel,
                                            primary.proxy().getRMSValue (0),
                                            primary.proxy().getRMSValue (1) });

            switch (round % 8)
            {
                case 1: lastGainR = gains[(round / 8) % 4]; primary.automate ("gainR", lastGainR); break;
                case 3: primary.automate ("mutedR", 0.0f); break;
                case 5: primary.release(); primary.prepare (sampleRate, maxBlockSize); break;
                case 7: primary.automate ("mutedR", 1.0f); break;
                default: break;
            }

            if (++round >= 120)
                stop.store (true);
        });

    EXPECT_TRUE (renderer.total.isClean()) << renderer.failure();

    // The link was live while the blocks ran: the proxy saw the secondary's levels, and the
    // secondary followed the gain set on the primary's right side.
    testhost::settle();
    EXPECT_GT (highestProxyLevel, -60.0f);
    EXPECT_NEAR (secondary.parameter ("gainL"), lastGainR, 0.01f);
}

//==============================================================================
// Host automation as JUCE's LV2 wrapper applies it (inside run(), on the audio thread) and as AU hosts
// deliver it: a parameter written on the render thread right before each block. The write runs the
// listeners of the processor, of its partner proxy and of the parameter tree there; together with the
// block they must touch no heap and make no system call, and take no lock but the framework's own
// uncontended listener locks, which no thread holds while it allocates or waits.
namespace
{
    float gainSweep (long long block) { return -6.0f + 0.37f * (float) (block % 33); }
    float muteToggle (long long block) { return (float) (block % 2); }

    struct AutomationCase
    {
        const char* name;
        const char* parameterID;
        bool onThePrimary;
        float (*valueAt) (long long block);
    };

    std::ostream& operator<< (std::ostream& os, const AutomationCase& c) { return os << c.name; }

    const AutomationCase automationCases[] = {
        //  name                      parameter  primary  values
        { "GainLOnThePrimary",        "gainL",   true,    gainSweep },
        { "GainLOnTheSecondary",      "gainL",   false,   gainSweep },
        { "MutedLOnThePrimary",       "mutedL",  true,    muteToggle }, // the exclusive-mute exchange is asked for
        { "MutedLOnTheSecondary",     "mutedL",  false,   muteToggle },
        { "GainROnThePrimary",        "gainR",   true,    gainSweep },  // the linked proxy carries it to the registry
        { "MutedROnThePrimary",       "mutedR",  true,    muteToggle }, // both
        { "MutedROnTheSecondary",     "mutedR",  false,   muteToggle },
        { "BypassOnThePrimary",       "bypass",  true,    muteToggle }, // the pair forms again on the message thread
        { "BypassOnTheSecondary",     "bypass",  false,   muteToggle },
    };

    // As a host makes the windows on its main thread, sized but never put on the desktop.
    void openBothWindows (testhost::LinkedPair& pair)
    {
        for (auto* instance : { &pair.primary, &pair.secondary })
            instance->openView()->setSize (700, 500);

        testhost::settle();
    }

    class AutomatedBlocks : public AudioPathRealTime
    {
    protected:
        static constexpr long long warmUpBlocks = 8;
        static constexpr long long measuredBlocks = 256;
        static constexpr int blockSize = 64;

        // Whatever the framework sets up on first use is set up in a few blocks that do not count.
        void warmUp (MeasuredRenderer& renderer)
        {
            renderThread.run ([&] {
                while (renderer.blocks < warmUpBlocks)
                    renderer.renderBlock (Signal::sine, blockSize);
            });

            renderer.total = {};
            renderer.blocks = 0;
            renderer.firstDirtyBlock = -1;
        }

        // Renders the blocks, each after the host's write, while the message thread runs.
        void measureWhileTheMessageThreadRuns (MeasuredRenderer& renderer)
        {
            renderThread.run ([&] {
                                  while (renderer.blocks < measuredBlocks)
                                      renderer.renderBlock (Signal::sine, blockSize);
                              },
                              [] { testhost::pumpFor (std::chrono::milliseconds (1)); });
        }
    };

    class AutomationOnTheRenderThread : public AutomatedBlocks,
                                        public ::testing::WithParamInterface<AutomationCase>
    {
    };
}

TEST_P (AutomationOnTheRenderThread, AChangeBeforeEveryBlockTouchesNoHeapAndMakesNoSystemCall)
{
    const auto& c = GetParam();
    testhost::LinkedPair pair (running());
    ASSERT_TRUE (pair.primary.proxy().isLinked());
    auto& automated = c.onThePrimary ? pair.primary : pair.secondary;

    MeasuredRenderer renderer (automated.processor(), 2);
    renderer.hostStepBeforeEachBlock = [&] (long long block) { automated.automate (c.parameterID, c.valueAt (block)); };

    warmUp (renderer);
    measureWhileTheMessageThreadRuns (renderer);

    EXPECT_EQ (renderer.total.allocations, 0) << renderer.failure();
    EXPECT_EQ (renderer.total.frees, 0) << renderer.failure();
    EXPECT_EQ (renderer.total.syscalls, 0) << renderer.failure();

    EXPECT_EQ (renderer.total.locksBeyondJuce, 0) << renderer.failure();

    // And the changes took effect: the applied gain at once, the rest on the message thread. The
    // secondary's own trim and mute are the pair's: a host's write of them goes back to the primary's
    // right side.
    testhost::settle();
    const auto id = juce::String (c.parameterID);
    const auto takenBack = ! c.onThePrimary && (id == "gainL" || id == "mutedL");
    const auto last = takenBack ? pair.primary.parameter (id == "gainL" ? "gainR" : "mutedR") : c.valueAt (measuredBlocks - 1);
    EXPECT_EQ (automated.parameter (c.parameterID), last);

    if (id == "gainL")
        EXPECT_FLOAT_EQ ((float) (double) automated.processor().getPrivateParamTree()["internalGain"], decibels::toGain (last));

    if (c.onThePrimary && juce::String (c.parameterID) == "gainR")
        EXPECT_FLOAT_EQ (pair.secondary.parameter ("gainL"), last) << "the secondary follows";

    if (c.onThePrimary && juce::String (c.parameterID) == "mutedR")
        EXPECT_EQ (pair.secondary.processor().isMuted(), last > 0.5f) << "the secondary follows";

    if (c.onThePrimary && juce::String (c.parameterID) == "mutedL")
        EXPECT_EQ (pair.primary.parameter ("mutedR"), last > 0.5f ? 0.0f : 1.0f) << "the exchange ran";
}

INSTANTIATE_TEST_SUITE_P (Rows, AutomationOnTheRenderThread, ::testing::ValuesIn (automationCases),
                          [] (const auto& row) { return std::string (row.param.name); });

//==============================================================================
// Every parameter changed before every block while both windows are open, the primary's and the
// secondary's: as JUCE's LV2 wrapper applies a block's parameter messages inside run(), and as an Audio
// Unit host delivers its automation on the render thread. The windows' controls follow these
// parameters, so the windows' listeners run on the render thread too, and like the plug-in's own they
// may only store atomics and ask the message thread for the rest.
namespace
{
    struct MovingParameter
    {
        const char* parameterID;
        float (*valueAt) (long long block);
    };

    float oppositeToggle (long long block) { return 1.0f - muteToggle (block); }

    // Each moves at every block. The last block switches bypass off, so that the automated instance's
    // strips take input again at the end.
    const MovingParameter everyParameter[] = {
        { "gainL",  gainSweep },
        { "gainR",  [] (long long block) { return gainSweep (block + 16); } },
        { "mutedL", muteToggle },
        { "mutedR", oppositeToggle },
        { "bypass", oppositeToggle },
    };

    // JUCE's LV2 wrapper writes a parameter only when the host's value differs from the parameter's.
    void writeAsTheLv2WrapperDoes (PluginInstance& instance, const char* parameterID, float valueInItsOwnUnits)
    {
        auto* parameter = instance.processor().getParameterTree().getParameter (parameterID);
        const auto normalised = parameter->convertTo0to1 (valueInItsOwnUnits);

        if (normalised != parameter->getValue())
            parameter->setValueNotifyingHost (normalised);
    }

    struct WindowsOpenCase
    {
        const char* name;
        testhost::Format format;
        bool onThePrimary;
    };

    std::ostream& operator<< (std::ostream& os, const WindowsOpenCase& c) { return os << c.name; }

    const WindowsOpenCase windowsOpenCases[] = {
        //  name                       format                        primary
        { "Lv2OnThePrimary",           testhost::Format::lv2,        true },
        { "Lv2OnTheSecondary",         testhost::Format::lv2,        false },
        { "AudioUnitOnThePrimary",     testhost::Format::audioUnit,  true },
        { "AudioUnitOnTheSecondary",   testhost::Format::audioUnit,  false },
    };

    // Each control of the window shows its parameter as the parameter now is. A disabled Mute button
    // is passed over: JUCE 8 keeps a disabled button's state, and a strip takes the mute afresh as it
    // is enabled.
    void expectTheWindowShowsItsParameters (PluginInstance& instance)
    {
        auto* editor = dynamic_cast<PluginProcessorEditor*> (instance.view());
        ASSERT_NE (editor, nullptr);

        struct Strip
        {
            const chcont::ChannelContainer& controls;
            const char* gainID;
            const char* muteID;
        };

        const Strip strips[] = {
            { editor->mainPanel.leftChannelPanel.channelContainer,  "gainL", "mutedL" },
            { editor->mainPanel.rightChannelPanel.channelContainer, "gainR", "mutedR" },
        };

        for (const auto& strip : strips)
        {
            EXPECT_FLOAT_EQ ((float) strip.controls.gainSlider.getValue(), instance.parameter (strip.gainID));

            if (strip.controls.muteButton.isEnabled())
                EXPECT_EQ (strip.controls.muteButton.getToggleState(), instance.parameter (strip.muteID) > 0.5f);
        }

        EXPECT_EQ (editor->mainPanel.centreConsole.buttonContainer.bypassButton.getToggleState(), instance.parameter ("bypass") > 0.5f);
    }

    class EveryParameterWithBothWindowsOpen : public AutomatedBlocks,
                                              public ::testing::WithParamInterface<WindowsOpenCase>
    {
    protected:
        // One block at a time, the message thread running between them. There the plug-in writes some
        // of the same parameters itself (the exclusive-mute exchange, the link, a new primary's mutes),
        // and two threads writing one parameter at once meet at that parameter's listener lock, JUCE's,
        // where the later one waits; these rows measure what the writes on the render thread do.
        void measureWithTheMessageThreadBetweenBlocks (MeasuredRenderer& renderer)
        {
            while (renderer.blocks < measuredBlocks)
            {
                renderThread.run ([&] { renderer.renderBlock (Signal::sine, blockSize); });
                testhost::pumpFor (std::chrono::milliseconds (1));
            }
        }
    };
}

TEST_P (EveryParameterWithBothWindowsOpen, ChangesBeforeEveryBlockTouchNoHeapMakeNoSystemCallAndTakeOnlyJucesLocks)
{
    const auto& c = GetParam();
    testhost::LinkedPair pair (running (c.format));
    ASSERT_TRUE (pair.primary.proxy().isLinked());
    openBothWindows (pair);

    auto& automated = c.onThePrimary ? pair.primary : pair.secondary;
    MeasuredRenderer renderer (automated.processor(), 2);

    renderer.hostStepBeforeEachBlock = [&] (long long block)
    {
        for (const auto& moving : everyParameter)
        {
            if (c.format == testhost::Format::lv2)
                writeAsTheLv2WrapperDoes (automated, moving.parameterID, moving.valueAt (block));
            else
                automated.automate (moving.parameterID, moving.valueAt (block));
        }
    };

    warmUp (renderer);
    measureWithTheMessageThreadBetweenBlocks (renderer);

    EXPECT_EQ (renderer.total.allocations, 0) << renderer.failure();
    EXPECT_EQ (renderer.total.frees, 0) << renderer.failure();
    EXPECT_EQ (renderer.total.syscalls, 0) << renderer.failure();
    EXPECT_EQ (renderer.total.locksBeyondJuce, 0) << renderer.failure();

    // And both windows followed, on the message thread.
    testhost::settle();

    for (auto* instance : { &pair.primary, &pair.secondary })
    {
        SCOPED_TRACE (instance == &pair.primary ? "the primary's window" : "the secondary's window");
        expectTheWindowShowsItsParameters (*instance);
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, EveryParameterWithBothWindowsOpen, ::testing::ValuesIn (windowsOpenCases),
                          [] (const auto& row) { return std::string (row.param.name); });

// The harness above must see a listener that allocates or posts, or its clean counts prove nothing.
namespace
{
    class FaultyListener : public juce::AudioProcessorValueTreeState::Listener
    {
    public:
        explicit FaultyListener (bool postsInsteadOfAllocating) : posts (postsInsteadOfAllocating) {}

        void parameterChanged (const juce::String& parameterID, float newValue) override
        {
            if (posts)
                juce::MessageManager::callAsync ([] {});
            else
                text = parameterID + " = " + juce::String (newValue);
        }

        const bool posts;
        juce::String text;
    };
}

TEST_F (AudioPathRealTime, TheAutomationHarnessSeesAListenerThatAllocatesOrPosts)
{
    for (const auto posts : { false, true })
    {
        SCOPED_TRACE (posts ? "posts" : "allocates");
        testhost::LinkedPair pair (running());
        FaultyListener listener (posts);
        auto& tree = pair.primary.processor().getParameterTree();
        tree.addParameterListener ("gainL", &listener);

        MeasuredRenderer renderer (pair.primary.processor(), 2);
        renderer.hostStepBeforeEachBlock = [&] (long long block) { pair.primary.automate ("gainL", gainSweep (block)); };
        renderThread.run ([&] {
                              for (int i = 0; i < 16; ++i)
                                  renderer.renderBlock (Signal::sine, 64);
                          },
                          [] { testhost::pumpFor (std::chrono::milliseconds (1)); });

        tree.removeParameterListener ("gainL", &listener);

        EXPECT_GT (renderer.total.allocations, 0) << renderer.failure();

        if (posts)
            EXPECT_GT (renderer.total.syscalls, 0) << renderer.failure();
    }
}

//==============================================================================
// The renderer itself must see a fault inside processBlock, or its clean counts above prove nothing.
namespace
{
    class PostingProcessor : public LocalProcessor
    {
    public:
        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            LocalProcessor::processBlock (buffer, midi);
            juce::MessageManager::callAsync ([] {});
        }
    };
}

TEST_F (AudioPathRealTime, ARendererSeesAProcessBlockThatPostsToTheMessageThread)
{
    PostingProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    processor.prepareToPlay (sampleRate, maxBlockSize);

    MeasuredRenderer renderer (processor, 2);
    renderThread.run ([&] { renderer.renderBlock (Signal::sine, 64); });

    EXPECT_EQ (renderer.firstDirtyBlock, 0);
    EXPECT_GT (renderer.total.allocations, 0) << renderer.failure();
    EXPECT_GT (renderer.total.locks, 0) << renderer.failure();
    EXPECT_GT (renderer.total.syscalls, 0) << renderer.failure();
}
