/*
 * Checks how the processor turns decibels into a linear gain and how mute, exclusive mute and host
 * bypass act on one instance and on the shared registry. Each test builds
 * `testhost::PluginInstance` objects that share the process-wide record returned by `registry()`,
 * and reads results three ways: the private parameter tree, the processor's getters, and a block
 * rendered through the audio path. Work posted to the message thread only lands after
 * `testhost::settle()`, so tests that check registry effects or parameter exchanges call it around
 * their writes. An instance joins the map only after `saveClassInfo()`, which is how the tests
 * choose primary, secondary or inactive roles.
 */
#include "RegistryTest.h"

#include "core/ParameterWrite.h"

#include <functional>
#include <optional>

using testhost::registry;
using testhost::mapKeys;
using testhost::timeStampOf;

namespace
{
    // The factor the audio path applies, read back from a rendered block of ones.
    float appliedGainOf (testhost::PluginInstance& instance)
    {
        // Two channels of eight samples, all set to one, so each output sample equals the factor
        // the audio path applied.
        auto block = testhost::constantBlock (2, 8, 1.0f);
        instance.render (block);
        // Reads the last sample of channel 0.
        return block.getSample (0, 7);
    }

    double internalGainOf (testhost::PluginInstance& instance)
    {
        // The private parameter tree is read under the processor's private-params lock.
        const juce::ScopedLock sl (instance.processor().getPrivateParamsLock());
        return (double) instance.processor().getPrivateParamTree()["internalGain"];
    }

    // Counts every `parameterChanged` call, to tell whether a write reached the parameter at all.
    struct CountingParameterListener : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String&, float) override { ++calls; }
        int calls = 0;
    };
}

using GainAndMute = testhost::RegistryTest;

TEST_F (GainAndMute, GainLSetsTheLinearGainAndTheAppliedGain)
{
    struct Case { float db; double linear; };
    // Each linear value is 10^(dB/20); for example -6 dB gives 10^-0.3 ≈ 0.5011872, and +6 dB
    // about 1.9952624.
    const Case cases[] = { { -6.0f, 0.5011872 }, { 0.0f, 1.0 }, { 6.0f, 1.9952624 }, { -3.5f, 0.6683439 } };

    testhost::PluginInstance instance;
    instance.prepare();

    for (const auto& c : cases)
    {
        instance.automate ("gainL", c.db);
        // The same linear value must appear in the private tree, in `getGain()`, and in the
        // rendered block.
        EXPECT_NEAR (internalGainOf (instance), c.linear, 1.0e-6) << c.db;
        EXPECT_NEAR (instance.processor().getGain(), c.linear, 1.0e-6) << c.db;
        EXPECT_NEAR (appliedGainOf (instance), c.linear, 1.0e-6) << c.db;
    }

    instance.automate ("gainL", 0.0f);
    // Compared exactly, not within a tolerance: 0 dB must give a factor of precisely 1.0f.
    EXPECT_EQ (appliedGainOf (instance), 1.0f) << "0 dB is exactly unity";
}

TEST_F (GainAndMute, GainFromDecibelsBottomsOutAtMinusSixty)
{
    struct Case { float db; double linear; };
    // -60 dB and anything below it map to silence, while -59.99 dB still gives 10^(-59.99/20) ≈
    // 0.00100115; NaN is also expected to map to 0.
    const Case cases[] = { { -60.0f, 0.0 }, { -80.0f, 0.0 }, { -59.99f, 0.00100115 }, { std::nanf (""), 0.0 } };

    testhost::PluginInstance instance;

    for (const auto& c : cases)
    {
        // Calls the processor directly rather than automating a parameter, and the instance is
        // never prepared.
        instance.processor().setGainFromDb (c.db);
        EXPECT_NEAR (internalGainOf (instance), c.linear, 1.0e-8) << c.db;
        EXPECT_NEAR (appliedGainOf (instance), c.linear, 1.0e-8) << c.db;
    }
}

TEST_F (GainAndMute, WhileMutedAGainChangeIsStoredAndAppliedOnUnmute)
{
    testhost::PluginInstance instance;
    instance.prepare();

    // Muting drives the applied gain to zero.
    instance.automate ("mutedL", 1.0f);
    EXPECT_TRUE (instance.processor().isMuted());
    EXPECT_EQ (appliedGainOf (instance), 0.0f);

    // The new gain still reaches the private tree while muted, but nothing is heard until unmute.
    instance.automate ("gainL", -6.0f);
    EXPECT_NEAR (internalGainOf (instance), 0.5011872, 1.0e-6);
    EXPECT_EQ (appliedGainOf (instance), 0.0f);

    instance.automate ("mutedL", 0.0f);
    // Unmuting applies the gain that was stored during the mute, not the gain from before it.
    EXPECT_NEAR (appliedGainOf (instance), 0.5011872, 1.0e-6);
}

TEST_F (GainAndMute, ToggleMuteSetsRatherThanInverts)
{
    testhost::PluginInstance instance;
    CountingParameterListener listener;
    instance.processor().getParameterTree().addParameterListener ("mutedL", &listener);

    // `toggleMute` takes the state to set; the first call changes the parameter, so the listener
    // fires once.
    instance.processor().toggleMute (true);
    EXPECT_TRUE (instance.processor().isMuted());
    EXPECT_EQ (listener.calls, 1);

    // A second `toggleMute (true)` leaves the count at 1, showing the write is skipped when the
    // parameter already holds that value.
    instance.processor().toggleMute (true);
    EXPECT_TRUE (instance.processor().isMuted());
    EXPECT_EQ (listener.calls, 1) << "a mute that is already on is not written again";
    EXPECT_EQ (appliedGainOf (instance), 0.0f);

    instance.processor().toggleMute (false);
    EXPECT_FALSE (instance.processor().isMuted());
    EXPECT_EQ (appliedGainOf (instance), 1.0f);

    // The listener is removed before it goes out of scope.
    instance.processor().getParameterTree().removeParameterListener ("mutedL", &listener);
}

TEST_F (GainAndMute, ToggleMuteWorksRightAfterAutomationTheTreeHasNotSeenYet)
{
    // Automation changes the parameter at once but the tree's copy only on its next refresh; a program
    // write must compare with the parameter itself, or this unmute would be lost.
    testhost::PluginInstance instance;
    instance.automate ("mutedL", 1.0f);
    // The parameter is already 1 but the tree has not refreshed; comparing with the stale copy
    // would see "already off" and skip this write.
    instance.processor().toggleMute (false);

    EXPECT_FALSE (instance.processor().isMuted());
    EXPECT_EQ (appliedGainOf (instance), 1.0f);
}

// Each case sets a role and an exclusive-mode state, makes one host write, and checks both mutes
// after the posted work has run.
TEST_F (GainAndMute, ExclusiveMuteExchangesTheMutesOnlyOnThePrimaryWithTheModeOn)
{
    struct Case
    {
        const char* what;
        InstanceRole role;
        bool xorOn;
        const char* changed;
        float value;
        float expectedMutedL;
        float expectedMutedR;
    };

    // Starting mutes: the parameter defaults, "mutedL" off and "mutedR" on, except that a new
    // secondary has adopted the registry's mute (on) as its "mutedL", which stays the pair's: a
    // host's write of it is taken back.
    const Case cases[] = {
        { "primary, mode on, mute L", InstanceRole::primary, true, "mutedL", 1.0f, 1.0f, 0.0f },
        { "primary, mode on, unmute R", InstanceRole::primary, true, "mutedR", 0.0f, 1.0f, 0.0f },
        { "primary, mode off, mute L", InstanceRole::primary, false, "mutedL", 1.0f, 1.0f, 1.0f },
        { "primary, mode off, unmute R", InstanceRole::primary, false, "mutedR", 0.0f, 0.0f, 0.0f },
        { "secondary, mode on, unmute L: the pair's mute", InstanceRole::secondary, true, "mutedL", 0.0f, 1.0f, 1.0f },
        { "secondary, mode on, unmute R", InstanceRole::secondary, true, "mutedR", 0.0f, 1.0f, 0.0f },
        { "inactive, mode on, mute L", InstanceRole::inactive, true, "mutedL", 1.0f, 1.0f, 1.0f },
        { "inactive, mode on, unmute R", InstanceRole::inactive, true, "mutedR", 0.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        // Reset on every pass, because an earlier case may have changed the shared record; a new
        // secondary adopts this value as its "mutedL".
        registry().secondaryMuted.set (true);
        std::optional<testhost::PluginInstance> primary;

        // A primary registered first makes the instance under test the secondary.
        if (c.role == InstanceRole::secondary)
            primary.emplace().saveClassInfo();

        testhost::PluginInstance instance;

        // An instance that never calls `saveClassInfo` stays out of the map and so stays inactive.
        if (c.role != InstanceRole::inactive)
            instance.saveClassInfo();

        // Guards the setup: a wrong role would make the mute expectations meaningless.
        ASSERT_EQ (instance.role(), (int) c.role) << c.what;

        // `toggleXORMute` flips the mode, so it is called only when the current state differs from
        // the case's.
        if (instance.processor().isXORMuteOn() != c.xorOn)
            instance.processor().toggleXORMute();

        // A host's write, once the pair has formed; its exchange runs once the write is done.
        testhost::settle();
        instance.automate (c.changed, c.value);
        testhost::settle();

        EXPECT_EQ (instance.parameter ("mutedL"), c.expectedMutedL) << c.what;
        // For example, "primary, mode on, mute L": L goes 0 to 1 and the exchange turns R from its
        // default 1 to 0. With the mode off the same write leaves R at 1.
        EXPECT_EQ (instance.parameter ("mutedR"), c.expectedMutedR) << c.what;
    }
}

TEST_F (GainAndMute, TheExchangeIsDecidedAtTheChangeAndHeardOnceTheChangeIsDone)
{
    struct Case
    {
        const char* what;
        // Each case mutes the left side by a different route.
        std::function<void (testhost::PluginInstance&)> muteTheLeftSide;
        bool heardWhenTheWriteReturns;
    };

    // Only the plug-in's own write has the right side's listeners notified before it returns; a
    // `writeParameter` from elsewhere notifies them only after `settle`.
    const Case cases[] = {
        { "the plug-in's own write (Swap, the blind test, a secondary taking its mute)",
          [] (auto& instance) { instance.processor().toggleMute (true); }, true },
        { "a write made elsewhere on the message thread (a Mute button, a host)",
          [] (auto& instance) { writeParameter (instance.processor().getParameterTree(), "mutedL", 1.0); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testhost::PluginInstance instance;
        instance.saveClassInfo();
        // Settled so that the instance's registration and role are done before any mute changes.
        testhost::settle();

        // Counts the changes of each mute.
        struct Recorder : juce::AudioProcessorValueTreeState::Listener
        {
            void parameterChanged (const juce::String& id, float) override
            {
                if (id == "mutedL")
                    ++leftCalls;
                else
                    ++rightCalls;
            }

            int leftCalls = 0, rightCalls = 0;
        } recorder;

        auto& tree = instance.processor().getParameterTree();
        tree.addParameterListener ("mutedL", &recorder);
        tree.addParameterListener ("mutedR", &recorder);

        // The other side takes its value at the change, whoever made it; its listeners hear of it
        // after a write made elsewhere (nothing of the exchange runs inside the first one's listeners),
        // and before the plug-in's own write returns.
        c.muteTheLeftSide (instance);
        // In both cases the right side already reads 0 when the write returns: the exchange is
        // decided at the change itself.
        EXPECT_EQ (instance.parameter ("mutedR"), 0.0f);
        EXPECT_EQ (recorder.rightCalls, c.heardWhenTheWriteReturns ? 1 : 0);

        testhost::settle();
        EXPECT_EQ (instance.parameter ("mutedR"), 0.0f);
        EXPECT_EQ (recorder.leftCalls, 1);
        // If the exchange's write of "mutedR" triggered an exchange of its own, "mutedL" would
        // change again and the counts would exceed 1.
        EXPECT_EQ (recorder.rightCalls, 1) << "the exchange's own write asks for no exchange back";

        // Both registrations are removed before the recorder goes out of scope.
        tree.removeParameterListener ("mutedL", &recorder);
        tree.removeParameterListener ("mutedR", &recorder);
    }
}

TEST_F (GainAndMute, SwitchingTheModeOnLeavesEqualMutesAlone)
{
    testhost::PluginInstance instance;
    instance.saveClassInfo();

    // Exclusive mode starts on, so this first toggle turns it off and lets the next write leave
    // "mutedL" alone.
    instance.processor().toggleXORMute();
    ASSERT_FALSE (instance.processor().isXORMuteOn());
    // With both mutes now at 0, turning the mode back on must not force them to differ.
    instance.automate ("mutedR", 0.0f);
    instance.processor().toggleXORMute();

    EXPECT_TRUE (instance.processor().isXORMuteOn());
    EXPECT_EQ (instance.parameter ("mutedL"), 0.0f);
    EXPECT_EQ (instance.parameter ("mutedR"), 0.0f);
}

TEST_F (GainAndMute, BypassTakesTheInstanceOutOfTheMapAndBack)
{
    testhost::PluginInstance instance, other;
    instance.saveClassInfo();
    other.saveClassInfo();
    // Map keys come in ascending order, and the instance registered first has the smaller time
    // stamp.
    ASSERT_EQ (mapKeys(), (std::vector<long long> { timeStampOf (instance), timeStampOf (other) }));

    instance.setHostBypass (true);
    // Bypass removes the instance's entry, and the remaining instance becomes primary.
    EXPECT_EQ (mapKeys(), (std::vector<long long> { timeStampOf (other) }));
    EXPECT_EQ (instance.role(), (int) InstanceRole::inactive);
    EXPECT_EQ (other.role(), (int) InstanceRole::primary);

    instance.setHostBypass (false);
    EXPECT_EQ (mapKeys(), (std::vector<long long> { timeStampOf (instance), timeStampOf (other) }));
    // Once the entry is back, the instance whose key comes first is primary again and the other
    // drops to secondary.
    EXPECT_EQ (instance.role(), (int) InstanceRole::primary);
    EXPECT_EQ (other.role(), (int) InstanceRole::secondary);
}

TEST_F (GainAndMute, BypassOnMakesEveryoneReEvaluateEvenWithoutAnEntry)
{
    testhost::PluginInstance registered, unregistered;
    registered.saveClassInfo();
    // Forced to inactive by hand, so only a fresh evaluation can make it primary again.
    registered.processor().setInstanceRole (InstanceRole::inactive);

    // The bypassed instance never registered, yet its bypass still makes the registered one
    // recompute its role.
    unregistered.setHostBypass (true);
    EXPECT_EQ (registered.role(), (int) InstanceRole::primary);
}

TEST_F (GainAndMute, ExclusiveMuteStartsOnAndToggles)
{
    testhost::PluginInstance instance;
    EXPECT_TRUE (instance.processor().isXORMuteOn());

    instance.processor().toggleXORMute();
    EXPECT_FALSE (instance.processor().isXORMuteOn());

    const juce::ScopedLock sl (instance.processor().getPrivateParamsLock());
    // The mode is mirrored into the private parameter tree as "xorMute", read under the same lock
    // as the gain.
    EXPECT_FALSE ((bool) instance.processor().getPrivateParamTree()["xorMute"]);
}
