/*
 * Tests the proxy that answers for a plugin instance's right-side channel, and the placeholder
 * processor it imitates while unlinked. Instances are entered into the shared registry's instance
 * map, which gives them primary, secondary or inactive roles. A primary's proxy links to the
 * registry and reads the secondary's published name, notes, mute and meters from it. Right-side
 * gain, mute and notes edits made on the primary are written back through it. Most of this travels
 * as queued message-thread work, so `testhost::settle()` runs before nearly every check. The tests
 * cover linking, single writes, mute value types, meter ramps and a partner leaving.
 */
#include "LinkedPair.h"
#include "RegistryTest.h"

#include "core/JuceCompat.h"
#include "editor/PluginEditor.h"

#include <functional>
#include <map>
#include <memory>
#include <thread>

using testhost::registerInstance;
using testhost::registerInstances;
using testhost::registry;
using testhost::stateWithIdentity;

namespace
{
    // The name that both the placeholder and an unlinked proxy report through
    // `getTrackProperties()`. Tests compare against it to tell placeholder answers from a real
    // partner's name.
    const juce::String waitingText = "Waiting for remote instance...";

    class Proxy : public testhost::RegistryTest
    {
    protected:
        // Runs a two-channel block of constant 1.0 through the instance and returns the processed
        // block. Callers can then read single samples or the magnitude after gain and mute have
        // been applied.
        static juce::AudioBuffer<float> renderOnes (testhost::PluginInstance& instance, int numSamples = 64)
        {
            auto block = testhost::constantBlock (2, numSamples, 1.0f);
            instance.render (block);
            return block;
        }

        // The host's bypass switch, from a thread of the host's own as in an Audio Unit host.
        static void switchByHost (testhost::PluginInstance& instance, bool bypassed)
        {
            // The bypass is set on a separate thread that is joined at once. `settle()` then lets
            // the message thread deliver whatever the bypass change queued, so the new roles are
            // in place when this returns.
            std::thread ([&] { instance.setHostBypass (bypassed); }).join();
            testhost::settle();
        }

        // A pair at work: the secondary audible, with notes and a level of its own, and the primary's
        // right side published into the registry.
        static void putToWork (testhost::PluginInstance& primary, testhost::PluginInstance& secondary)
        {
            // The notes go straight into the secondary's processor, so the registry only gets them
            // if the secondary publishes them.
            secondary.processor().updateTrackNotes ("the secondary's notes");
            // The secondary's mute is the pair's mute, so unmuting the primary's right side makes
            // the secondary audible. The -2.5 dB is what the later `ASSERT_EQ (gainBefore, -2.5)`
            // relies on.
            primary.automate ("mutedR", 0.0f);
            primary.automate ("gainR", -2.5f);
            testhost::settle();

            // 40 blocks of 512 samples at 44100 Hz is 20480 samples, about 0.46 s, enough for the
            // meters to rise clearly above the -60 floor.
            secondary.prepare (44100.0, 512);

            for (int i = 0; i < 40; ++i)
                renderOnes (secondary, 512);
        }

        // Checks the placeholder's answers: the waiting name, muted, no notes, and both meters at
        // the -60 floor.
        static void expectThePlaceholder (RemoteProcessor& proxy)
        {
            EXPECT_EQ (juce_compat::nameOf (proxy.getTrackProperties()), waitingText);
            EXPECT_TRUE (proxy.isMuted());
            EXPECT_EQ (proxy.getTrackNotes(), juce::String());
            EXPECT_EQ (proxy.getRMSValue (0), -60.0f);
            EXPECT_EQ (proxy.getRMSValue (1), -60.0f);
        }
    };
}

TEST (Placeholder, AnswersFromItsPlainValues)
{
    DummyProcessor placeholder;

    // Channel 5 and channel -1 are outside the two channels, yet they get the same -60 floor as
    // channels 0 and 1.
    for (const int channel : { 0, 1, 5, -1 })
        EXPECT_EQ (placeholder.getRMSValue (channel), -60.0f) << channel;

    EXPECT_EQ (placeholder.getNumChannels(), 2);
    EXPECT_TRUE (placeholder.isMuted());
    EXPECT_EQ (juce_compat::nameOf (placeholder.getTrackProperties()), waitingText);
    EXPECT_EQ (placeholder.getTrackNotes(), "");
    EXPECT_EQ (placeholder.getUuid(), "");
    // The role is read as a value and compared as int with the enum.
    EXPECT_EQ ((int) placeholder.getInstanceRole().getValue(), (int) InstanceRole::inactive);
    EXPECT_FALSE (placeholder.isBypassed());
    EXPECT_FALSE (placeholder.isXORMuteOn());

    EXPECT_TRUE (placeholder.getPrivateParamTree().isValid());
    EXPECT_EQ (placeholder.getPrivateParamTree().getType().toString(), "PrivateParams");
    EXPECT_EQ (placeholder.getPrivateParamTree().getNumProperties(), 0);
    EXPECT_TRUE (placeholder.getNotesTree().isValid());
    EXPECT_EQ (placeholder.getNotesTree().getType().toString(), "NotesTree");
    EXPECT_EQ (placeholder.getParameterTree().state.getType().toString(), "dummyParams");

    // `toggleMute` takes the state to set: two calls with true leave it muted, not unmuted.
    placeholder.toggleMute (false);
    EXPECT_FALSE (placeholder.isMuted());
    placeholder.toggleMute (true);
    placeholder.toggleMute (true);
    EXPECT_TRUE (placeholder.isMuted()) << "sets, does not invert";

    // XOR mute starts off, so two toggles bring it back to off.
    placeholder.toggleXORMute();
    placeholder.toggleXORMute();
    EXPECT_FALSE (placeholder.isXORMuteOn());

    placeholder.updateTrackNotes ("kept");
    EXPECT_EQ (placeholder.getTrackNotes(), "kept");
}

TEST_F (Proxy, AnUnregisteredOwnersProxyStaysUnlinkedAndWritesNothingEvenInAFreshProcess)
{
    // In a process where no instance has been primary yet, the registry's primary uuid is as empty
    // as a fresh instance's uuid while it is being built: that is no link.
    registry().primaryUuid.set (juce::String());
    // Lets any listener on `primaryUuid` react to the empty value before the instance is built.
    // Only then can the test show that the empty uuid is not taken as a match.
    testhost::settle();

    testhost::PluginInstance instance;
    testhost::settle();
    // Both uuids are empty at this point, yet the proxy must not count that as being linked to the
    // primary.
    EXPECT_FALSE (instance.proxy().isLinked());

    instance.automate ("gainR", -1.25f);
    instance.automate ("mutedR", 0.0f);
    instance.proxy().updateTrackNotes ("typed into an inactive window");
    testhost::settle();

    // These are the values the fixture reset at setup: gain 0.0, muted true, empty notes. None of
    // the edits above reached the registry.
    EXPECT_EQ ((double) registry().secondaryGain.get(), 0.0);
    EXPECT_EQ (registry().secondaryMuted.get(), juce::var (true));
    EXPECT_EQ (registry().secondaryNotes.get().toString(), "");

    // Registered alone, it is a primary without a secondary, still with nothing to carry; with a
    // secondary its proxy links and carries the right side.
    registerInstance (instance);
    // A lone registered instance is the first entry in the map, but it has no partner yet to link
    // to.
    ASSERT_EQ (instance.role(), (int) InstanceRole::primary);
    EXPECT_FALSE (instance.proxy().isLinked());

    testhost::PluginInstance secondary;
    registerInstance (secondary);
    // Registering the second entry links the primary's proxy; from then on its right-gain
    // automation reaches `secondaryGain`.
    ASSERT_TRUE (instance.proxy().isLinked());

    instance.automate ("gainR", -1.5f);
    testhost::settle();
    EXPECT_EQ ((double) registry().secondaryGain.get(), -1.5);
}

TEST_F (Proxy, UnlinkedItAnswersAsThePlaceholderAndDrivesNothing)
{
    testhost::PluginInstance somebody;
    registerInstance (somebody);

    testhost::PluginInstance instance;
    auto& proxy = instance.proxy();
    ASSERT_FALSE (proxy.isLinked());

    // The registry is given a partner's notes and unmute, which the unlinked proxy must neither
    // read nor overwrite.
    registry().secondaryNotes.set ("the secondary's");
    registry().secondaryMuted.set (false);

    EXPECT_EQ (juce_compat::nameOf (proxy.getTrackProperties()), waitingText);
    EXPECT_TRUE (proxy.isMuted());
    EXPECT_EQ (proxy.getTrackNotes(), "");
    EXPECT_EQ (proxy.getRMSValue (0), -60.0f);
    EXPECT_EQ (proxy.getRMSValue (1), -60.0f);
    EXPECT_EQ (proxy.getNumChannels(), 2);

    proxy.toggleMute (true);
    proxy.updateTrackNotes ("ignored");
    instance.automate ("gainR", 5.0f);
    instance.automate ("mutedR", 1.0f);

    // Neither the proxy calls nor the right-side automation changed any of the three registry
    // values.
    EXPECT_EQ (registry().secondaryNotes.get().toString(), "the secondary's");
    EXPECT_EQ (registry().secondaryMuted.get(), juce::var (false));
    EXPECT_EQ ((double) registry().secondaryGain.get(), 0.0);
}

TEST_F (Proxy, ItAnswersWithItsOwnersRoleBypassAndParameters)
{
    testhost::PluginInstance instance;
    auto& proxy = instance.proxy();

    // The addresses match: the proxy hands out its owner's role value and parameter tree, not
    // copies of them.
    EXPECT_EQ (&proxy.getInstanceRole(), &instance.processor().getInstanceRole());
    EXPECT_EQ (&proxy.getParameterTree(), &instance.processor().getParameterTree());
    EXPECT_FALSE (proxy.getNotesTree().isValid());
    EXPECT_FALSE (proxy.getPrivateParamTree().isValid());
    EXPECT_TRUE (proxy.isXORMuteOn());

    // Bypass is read from the owner: it follows `setHostBypass` on the owning instance.
    instance.setHostBypass (true);
    EXPECT_TRUE (proxy.isBypassed());
    instance.setHostBypass (false);
    EXPECT_FALSE (proxy.isBypassed());
}

TEST_F (Proxy, ItLinksWhenItsOwnerBecomesPrimaryTakingTheSecondarysGain)
{
    testhost::PluginInstance secondary;
    secondary.automate ("gainL", -3.5f);

    testhost::PluginInstance primary;
    primary.automate ("mutedL", 1.0f);
    primary.automate ("mutedR", 0.0f);

    // Key 1 holds first place while the secondary saves, so it enters behind it under its own
    // later time stamp. Erasing key 1 then leaves the secondary first, and it becomes primary.
    registry().instanceMap.insert ({ 1, "nobody yet" }); // keeps the first place taken for a moment
    secondary.saveClassInfo();
    registry().instanceMap.erase (1);
    ASSERT_EQ (secondary.role(), (int) InstanceRole::primary);
    testhost::settle();

    // Now the later-created instance registers and the earlier one moves down.
    primary.restoreClassInfo (stateWithIdentity (primary, 1, primary.processor().getUuid()));
    // The restore entered the other instance under time stamp 1, ahead of the secondary's own
    // stamp, so the two roles swap.
    ASSERT_EQ (primary.role(), (int) InstanceRole::primary);
    ASSERT_EQ (secondary.role(), (int) InstanceRole::secondary);
    EXPECT_TRUE (primary.proxy().isLinked()) << "links within the change of the map that makes it primary";

    // Restored, it plays what was restored until its first block; its role takes effect from there.
    auto block = testhost::sineBlock (2, 64, 0.5f);
    // Until this first block the restored instance plays its restored state. After the block its
    // role applies: `gainR` takes the secondary's `gainL` of -3.5, while `mutedR` keeps its 0.
    primary.render (block);
    testhost::settle();
    EXPECT_TRUE (primary.proxy().isLinked());
    EXPECT_FLOAT_EQ (primary.parameter ("gainR"), -3.5f);
    EXPECT_EQ (primary.parameter ("mutedR"), 0.0f) << "the mute is not taken over";
    EXPECT_FALSE (secondary.proxy().isLinked());
    EXPECT_EQ (juce_compat::nameOf (secondary.proxy().getTrackProperties()), waitingText);
}

// One change of the map links each proxy once: the new secondary's gain reaches the primary's right
// side once and goes nowhere else, and the secondary takes the pair's mute once. A link decided before
// the secondary had published would hand the right side a gain left in the registry by an earlier
// pair, and the secondary would take that and then its own again.
TEST_F (Proxy, OneChangeOfTheMapLinksOnceWritingThePairsGainAndMuteOnce)
{
    // Counts each parameter change per parameter id, so the test can check how many writes each
    // parameter received.
    struct Counter : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String& id, float) override { ++changes[id.toStdString()]; }
        std::map<std::string, int> changes;
    };

    // Counts how often the registry's gain value reports a change.
    struct Heard : juce::Value::Listener
    {
        void valueChanged (juce::Value&) override { ++times; }
        int times = 0;
    };

    testhost::PluginInstance primary, secondary;
    registerInstance (primary);

    secondary.automate ("gainL", -3.5f);
    // A stale gain from an earlier pair, differing from the secondary's -3.5. A link that read the
    // registry before the secondary published would pass 2.0 on to the primary.
    registry().secondaryGain.set (2.0); // left by an earlier pair
    testhost::settle();

    Counter primarysChanges, secondarysChanges;
    primary.processor().getParameterTree().addParameterListener ("gainR", &primarysChanges);
    primary.processor().getParameterTree().addParameterListener ("mutedR", &primarysChanges);
    secondary.processor().getParameterTree().addParameterListener ("gainL", &secondarysChanges);
    secondary.processor().getParameterTree().addParameterListener ("mutedL", &secondarysChanges);

    Heard registryGain;
    LifetimeGuard guard;
    registry().secondaryGain.addListener (&registryGain, guard.token());

    registerInstance (secondary);

    EXPECT_TRUE (primary.proxy().isLinked());
    // On the primary only `gainR` changes, and only once; `mutedR` is never written. On the
    // secondary only `mutedL` changes, because its `gainL` is already -3.5.
    EXPECT_EQ (primarysChanges.changes, (std::map<std::string, int> { { "gainR", 1 } }));
    EXPECT_EQ (secondarysChanges.changes, (std::map<std::string, int> { { "mutedL", 1 } }));
    EXPECT_FLOAT_EQ (primary.parameter ("gainR"), -3.5f);
    EXPECT_FLOAT_EQ (secondary.parameter ("gainL"), -3.5f);
    EXPECT_EQ (registryGain.times, 1) << "the secondary's gain, published once";

    registry().secondaryGain.removeListener (&registryGain);
    primary.processor().getParameterTree().removeParameterListener ("gainR", &primarysChanges);
    primary.processor().getParameterTree().removeParameterListener ("mutedR", &primarysChanges);
    secondary.processor().getParameterTree().removeParameterListener ("gainL", &secondarysChanges);
    secondary.processor().getParameterTree().removeParameterListener ("mutedL", &secondarysChanges);
}

TEST_F (Proxy, ItShowsTheSecondarysNameOnlyOnceTheRegistryReportsIt)
{
    testhost::LinkedPair pair;
    ASSERT_TRUE (pair.primary.proxy().isLinked());

    pair.secondary.setTrackName ("Bass DI");
    // Right after `setTrackName` the proxy still shows the old name. The name reaches it only
    // through the registry, after the message thread runs.
    EXPECT_NE (juce_compat::nameOf (pair.primary.proxy().getTrackProperties()), "Bass DI");
    testhost::settle();
    EXPECT_EQ (juce_compat::nameOf (pair.primary.proxy().getTrackProperties()), "Bass DI");
}

TEST_F (Proxy, MuteWritesABoolOrADoubleAndReadsEitherAsATruthValue)
{
    testhost::LinkedPair pair;
    auto& proxy = pair.primary.proxy();

    // With XOR mute off, changing the right mute does not also move the left side.
    pair.primary.processor().toggleXORMute(); // keep the left side out of it
    pair.primary.automate ("mutedR", 0.0f);
    pair.primary.automate ("mutedR", 1.0f);
    // Automation publishes the mute as a double (1.0); `toggleMute` below publishes a bool.
    // `isMuted` treats both as a truth value.
    EXPECT_EQ (registry().secondaryMuted.get(), juce::var (1.0));
    EXPECT_TRUE (proxy.isMuted());

    proxy.toggleMute (false);
    EXPECT_EQ (registry().secondaryMuted.get(), juce::var (false));
    EXPECT_FALSE (proxy.isMuted());
    // The proxy's mute also writes back into the primary's own `mutedR` parameter.
    EXPECT_EQ (pair.primary.parameter ("mutedR"), 0.0f) << "the right mute parameter follows the partner's mute";

    proxy.toggleMute (true);
    EXPECT_EQ (registry().secondaryMuted.get(), juce::var (true));
    EXPECT_TRUE (proxy.isMuted());
}

TEST_F (Proxy, PreparingAndReleasingThePrimaryRestartsAndFadesTheSecondarysMeters)
{
    testhost::LinkedPair pair;

    // Both ramp lengths come to 0.3 s: 14400 / 48000 = 0.3 and 13230 / 44100 = 0.3.
    const std::pair<double, int> rates[] = { { 48000.0, 14400 }, { 44100.0, 13230 } };

    for (const auto& [rate, rampLength] : rates)
    {
        pair.primary.prepare (rate, 512);
        // Gives access to the two level smoothers the registry keeps for the secondary's meters.
        registry().withSecondaryMeters ([&, rampLength = rampLength] (LevelSmoother& channel0, LevelSmoother& channel1)
                                       {
                                           EXPECT_EQ (channel0.getRampLength(), rampLength);
                                           EXPECT_EQ (channel1.getRampLength(), rampLength);
                                       });
    }

    // The secondary's mute is the pair's: the primary's right side unmutes it.
    pair.primary.automate ("mutedR", 0.0f);
    testhost::settle();
    pair.secondary.prepare (44100.0, 512);

    for (int i = 0; i < 40; ++i)
    {
        auto block = testhost::constantBlock (2, 512, 0.5f);
        pair.secondary.render (block);
    }

    // Releasing the primary sets the secondary's meters to the -60 floor. Because they were
    // prepared, their current value is still on its way down.
    pair.primary.release();
    registry().withSecondaryMeters ([] (LevelSmoother& channel0, LevelSmoother&)
                                   {
                                       EXPECT_EQ (channel0.getTargetValue(), -60.0f);
                                       EXPECT_GT (channel0.getCurrentValue(), -60.0f) << "a ramp, not a jump";
                                   });
}

TEST_F (Proxy, ReleasingMovesAnUnpreparedPublishedMeterToTheFloorAtOnce)
{
    testhost::LinkedPair pair;
    registry().withSecondaryMeters ([] (LevelSmoother& channel0, LevelSmoother&)
                                   {
                                       // Meters that were never prepared have a ramp length of 0.
                                       // Channel 0 is given a target above the floor.
                                       ASSERT_EQ (channel0.getRampLength(), 0);
                                       channel0.setTargetValue (-12.0f);
                                   });

    // With no ramp, release puts both channels' current value at -60 at once.
    pair.primary.release();
    registry().withSecondaryMeters ([] (LevelSmoother& channel0, LevelSmoother& channel1)
                                   {
                                       EXPECT_EQ (channel0.getCurrentValue(), -60.0f);
                                       EXPECT_EQ (channel1.getCurrentValue(), -60.0f);
                                   });
}

TEST_F (Proxy, TheRightSideAlwaysShowsTwoMeters)
{
    testhost::PluginInstance primary;
    // A mono secondary renders a one-channel block, yet the primary's proxy still reports two
    // channels.
    testhost::PluginInstance secondary (juce::AudioChannelSet::mono());
    registerInstances ({ &primary, &secondary });

    secondary.prepare();
    auto block = testhost::constantBlock (1, 64, 0.5f);
    secondary.render (block);

    EXPECT_EQ (secondary.processor().getNumChannels(), 1);
    EXPECT_EQ (primary.proxy().getNumChannels(), 2);
}

TEST_F (Proxy, TheRoadOfOneRequest)
{
    testhost::LinkedPair pair;
    auto& primary = pair.primary;
    auto& secondary = pair.secondary;
    // XOR mute is switched off so the left mute stays where it is while the right mute moves.
    primary.processor().toggleXORMute(); // the two mutes move independently here
    secondary.setTrackName ("Guitar 2");
    secondary.prepare (44100.0, 512);
    testhost::settle();

    struct Step
    {
        const char* what;
        std::function<void()> onThePrimary;
        std::function<void()> expectOnTheSecondary;
    };

    const Step steps[] = {
        { "right gain -3.5 dB reaches the secondary's gainL and its audio",
          [&] { primary.automate ("mutedR", 0.0f); primary.automate ("gainR", -3.5f); },
          [&]
          {
              EXPECT_FLOAT_EQ (secondary.parameter ("gainL"), -3.5f);
              // A ones sample at -3.5 dB is 10^(-3.5/20) ≈ 0.6683439.
              EXPECT_NEAR (renderOnes (secondary).getSample (1, 10), 0.6683439f, 1.0e-6f);
          } },
        { "right mute silences the secondary",
          [&] { primary.automate ("mutedR", 1.0f); },
          [&]
          {
              EXPECT_TRUE (secondary.processor().isMuted());
              // A muted secondary outputs all zeros over the 64 samples.
              EXPECT_EQ (renderOnes (secondary).getMagnitude (0, 64), 0.0f);
          } },
        { "notes edited for the right side become the secondary's notes",
          [&] { primary.proxy().updateTrackNotes ("re-amp this"); },
          [&] { EXPECT_EQ (secondary.processor().getTrackNotes(), "re-amp this"); } },
        { "the secondary's meters and name are read through the proxy",
          [&]
          {
              primary.automate ("mutedR", 0.0f);
              primary.automate ("gainR", 0.0f);
          },
          [&]
          {
              testhost::settle();
              for (int i = 0; i < 40; ++i)
                  renderOnes (secondary, 512);
              // A gain of 0 dB on a ones input gives 0 dB RMS on channel 0, and the proxy returns
              // the secondary's own channel-1 value.
              EXPECT_EQ (primary.proxy().getRMSValue (0), 0.0f);
              EXPECT_EQ (primary.proxy().getRMSValue (1), secondary.processor().getRMSValue (1));
              EXPECT_EQ (juce_compat::nameOf (primary.proxy().getTrackProperties()), "Guitar 2");
              EXPECT_EQ (primary.proxy().getTrackNotes(), "re-amp this");
          } },
    };

    // Each step's write runs on the primary and is followed by `settle()` before the secondary is
    // checked. The steps share state: the notes from step three are still expected in step four.
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.onThePrimary();
        testhost::settle();
        step.expectOnTheSecondary();
    }
}

TEST_F (Proxy, ADestroyedSecondarysMetersAreNeverReadAgain)
{
    testhost::PluginInstance primary;
    registerInstance (primary);

    {
        testhost::PluginInstance secondary;
        // The secondary lives only inside this block. Its destruction removes it from the map
        // while its meters have been published.
        registerInstance (secondary);
        secondary.prepare();
        renderOnes (secondary);
    }

    // After the secondary is destroyed, the proxy reads the floor from the registry's own
    // smoothers. `prepare` and `release` on the primary then touch those smoothers again.
    EXPECT_EQ (primary.proxy().getRMSValue (0), -60.0f) << "the registry's own meters, not freed ones";
    primary.prepare();
    primary.release();
}

TEST_F (Proxy, APrimaryLeftAloneShowsThePlaceholderAndWritesNothingIntoTheRegistry)
{
    struct Case
    {
        const char* what;
        std::function<void (std::unique_ptr<testhost::PluginInstance>& secondary)> secondaryLeaves;
    };

    const Case cases[] = {
        { "the secondary switched off by the host", [] (auto& secondary) { switchByHost (*secondary, true); } },
        { "the secondary removed", [] (auto& secondary) { secondary.reset(); testhost::settle(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case builds a fresh pair, so the first case's leaving does not carry into the
        // second.
        auto primary = std::make_unique<testhost::PluginInstance>();
        auto secondary = std::make_unique<testhost::PluginInstance>();
        registerInstances ({ primary.get(), secondary.get() });

        putToWork (*primary, *secondary);
        ASSERT_GT (primary->proxy().getRMSValue (0), -60.0f) << "the secondary's level reaches the right strip";

        // Either way of leaving, the primary stays primary but has no partner any more.
        c.secondaryLeaves (secondary);
        ASSERT_EQ (primary->role(), (int) InstanceRole::primary);

        // What the pair left in the registry stays there.
        const auto gainBefore = registry().secondaryGain.get();
        // Whatever type the mute was stored as is kept, to compare type and value afterwards.
        const auto mutedBefore = registry().secondaryMuted.get();
        ASSERT_EQ (registry().secondaryNotes.get().toString(), "the secondary's notes");
        ASSERT_EQ ((double) gainBefore, -2.5);

        auto& proxy = primary->proxy();
        expectThePlaceholder (proxy);

        primary->automate ("gainR", 4.0f);
        primary->automate ("mutedR", 1.0f);
        proxy.updateTrackNotes ("typed into the right strip");
        proxy.toggleMute (false);
        testhost::settle();

        // `equalsWithSameType` also fails if a double was replaced by a bool of the same truth, or
        // the reverse.
        EXPECT_TRUE (registry().secondaryGain.get().equalsWithSameType (gainBefore)) << registry().secondaryGain.get().toString();
        EXPECT_TRUE (registry().secondaryMuted.get().equalsWithSameType (mutedBefore)) << registry().secondaryMuted.get().toString();
        EXPECT_EQ (registry().secondaryNotes.get().toString(), juce::String ("the secondary's notes"));

        // The secondary is reset before the primary, and `settle()` lets the removals run before
        // the next case.
        secondary.reset();
        primary.reset();
        testhost::settle();
    }
}

// The registry holds what the instance itself published as the secondary: shown on its own right
// strip, its own notes and level would pass for a partner's.
TEST_F (Proxy, ASecondaryLeftAloneByThePrimarysBypassShowsNoneOfItsOwnChannelOnItsRightStrip)
{
    testhost::LinkedPair pair;
    putToWork (pair.primary, pair.secondary);

    // The editor's right strip is reached directly to read its notes text and meter levels.
    auto* editor = dynamic_cast<PluginProcessorEditor*> (pair.secondary.openView());
    ASSERT_NE (editor, nullptr);
    auto& rightStrip = editor->mainPanel.rightChannelPanel.channelContainer;

    // Bypassing the primary leaves the secondary as the only active entry, so it moves up to
    // primary. Its own level stays above the floor.
    switchByHost (pair.primary, true);
    ASSERT_EQ (pair.secondary.role(), (int) InstanceRole::primary);
    ASSERT_GT (pair.secondary.processor().getRMSValue (0), -60.0f);

    expectThePlaceholder (pair.secondary.proxy());
    EXPECT_EQ (rightStrip.notesEditor.getText(), juce::String());

    // The timer callback is called directly so the strip pulls meter levels now, without waiting
    // for the timer.
    rightStrip.timerCallback();
    EXPECT_EQ (rightStrip.levelMeters[0].level, -60.0f);
    EXPECT_EQ (rightStrip.levelMeters[1].level, -60.0f);

    // Un-bypassing the primary makes this instance secondary again. Its right strip still shows no
    // notes.
    switchByHost (pair.primary, false);
    ASSERT_EQ (pair.secondary.role(), (int) InstanceRole::secondary);
    EXPECT_EQ (rightStrip.notesEditor.getText(), juce::String()) << "a secondary's right strip shows no notes";
}

// The primary's right strip shows the partner it has now: a secondary that goes takes its notes with
// it, and the one that moves up brings its own.
TEST_F (Proxy, TheRightStripShowsTheNotesOfThePartnerItHasNow)
{
    testhost::PluginInstance primary;
    auto secondary = std::make_unique<testhost::PluginInstance>();
    auto third = std::make_unique<testhost::PluginInstance>();

    secondary->processor().updateTrackNotes ("the secondary's notes");
    third->processor().updateTrackNotes ("the third's notes");

    // Order of registration gives the primary, the secondary, and the third as the inactive entry
    // next in line.
    registerInstances ({ &primary, secondary.get(), third.get() });

    auto* editor = dynamic_cast<PluginProcessorEditor*> (primary.openView());
    ASSERT_NE (editor, nullptr);
    auto& rightStrip = editor->mainPanel.rightChannelPanel.channelContainer;

    struct Step
    {
        const char* what;
        std::function<void()> change;
        juce::String notesShown;
    };

    // After each change `settle()` runs and the right strip must show the current partner's notes.
    // It shows empty when no partner is left.
    const Step steps[] = {
        { "the pair as it formed", [] {}, "the secondary's notes" },
        { "the secondary removed, the third moving up", [&] { secondary.reset(); }, "the third's notes" },
        { "the last partner removed", [&] { third.reset(); }, "" },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.change();
        testhost::settle();
        EXPECT_EQ (rightStrip.notesEditor.getText(), step.notesShown);
    }

    // The third's notes stay in the registry after the third is removed: the strip cleared its own
    // text without writing anything back.
    EXPECT_EQ (registry().secondaryNotes.get().toString(), "the third's notes") << "nothing written back";
}
