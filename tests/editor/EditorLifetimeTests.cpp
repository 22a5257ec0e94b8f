/*
 * Tests that work queued for the editor window on the message thread survives the window or the
 * whole instance going away first, and that bypass and parameter writes made on other threads
 * change the window's components only once queued messages are delivered. Each test registers an
 * instance with the test host, opens its editor, and queues renames, automation or bypass changes,
 * some from short-lived threads. It then either closes the view or the instance before settling,
 * or compares component state before and after settling. Further tests check that a delivered
 * hand-off shows the parameter's value at delivery time, and that a later message-thread change is
 * not undone by an older hand-off. The last test opens and closes windows repeatedly while audio
 * and automation threads run on a linked pair.
 */
#include "EditorTestSupport.h"

#include <atomic>
#include <thread>
#include <vector>

// Work for a window can be queued on the message thread (the core's name and notice refreshes, the
// hand-offs of "bypass" changes made on other threads) when the window or the whole instance goes.
// None of it may reach a component whose destruction has begun.

namespace
{
    // Runs fn on a new thread and joins it before returning, so anything fn queues is already
    // queued when the caller continues, and the lambdas passed here can safely capture locals by
    // reference.
    void onAnotherThread (const std::function<void()>& fn)
    {
        std::thread thread (fn);
        thread.join();
    }

    // Queues every kind of work the window can receive, without delivering any of it.
    void queueWorkForTheWindow (testhost::PluginInstance& instance)
    {
        // The random suffix makes it likely that each call sets a name different from the one
        // already shown, so each round queues a real name refresh.
        instance.setTrackName ("Renamed " + juce::String (juce::Random::getSystemRandom().nextInt (1000)));
        // Flips mutedL to the opposite of its current value, so every call is a real change
        // whatever state the earlier rounds left.
        instance.automate ("mutedL", instance.parameter ("mutedL") > 0.5f ? 0.0f : 1.0f);
        // Bypass on and then off, each from its own thread, queues two hand-offs and ends with
        // host bypass off.
        onAnotherThread ([&] { instance.setHostBypass (true); });
        onAnotherThread ([&] { instance.setHostBypass (false); });
        onAnotherThread ([&] { instance.automate ("gainL", -2.0f); });
    }
}

using EditorLifetime = testhost::RegistryTest;

TEST_F (EditorLifetime, ClosingTheViewWithWorkQueuedIsSafe)
{
    testhost::PluginInstance instance;
    testhost::registerInstance (instance);

    // Several rounds, so closing is also exercised on windows opened after an earlier window
    // closed with work still pending.
    for (int round = 0; round < 3; ++round)
    {
        edtest::openEditor (instance);
        queueWorkForTheWindow (instance);
        // The view closes while the queued work is undelivered; settle then delivers it with no
        // window there to receive it.
        instance.closeView();
        testhost::settle();
    }

    // The work reaches a window that is open again.
    auto& editor = edtest::openEditor (instance);
    instance.setTrackName ("Final name");
    testhost::settle();
    EXPECT_EQ (editor.mainPanel.leftChannelPanel.channelContainer.nameLabel.getText(), "Final name");
}

TEST_F (EditorLifetime, ClosingTheInstanceWithWorkQueuedIsSafe)
{
    for (int round = 0; round < 3; ++round)
    {
        // Heap-allocated so that reset() destroys the whole instance, its editor included, while
        // the work queued for it is still pending.
        auto instance = std::make_unique<testhost::PluginInstance>();
        testhost::registerInstance (*instance);
        edtest::openEditor (*instance);
        queueWorkForTheWindow (*instance);
        instance.reset();
        // The leftover work is delivered after the instance is gone, which is the case this test
        // exists to exercise.
        testhost::settle();
    }
}

TEST_F (EditorLifetime, BypassFromAnotherThreadReachesTheComponentsOnlyOnTheMessageThread)
{
    testhost::PluginInstance instance;
    testhost::registerInstance (instance);
    auto& editor = edtest::openEditor (instance);
    auto& column = editor.mainPanel.centreConsole.buttonContainer;
    auto& strip = editor.mainPanel.leftChannelPanel.channelContainer;

    // Each row gives the bypass value to write, the bypass button text it must produce, and
    // whether the mute-swap button and both strips end up enabled; the rows switch bypass on and
    // then off.
    struct Case { float bypass; const char* label; bool enabled; };

    for (const auto& c : { Case { 1.0f, "Bypassed", false }, Case { 0.0f, "Bypass", true } })
    {
        // Captured before the write, so the checks below compare against whatever the previous row
        // left rather than against fixed values.
        const juce::String labelBefore = column.bypassButton.getButtonText();
        const auto enabledBefore = column.swapMuteButton.isEnabled();
        const auto stripBefore = strip.isEnabled();

        // Written from another thread, so the change must be handed off to the message thread
        // instead of reaching the components directly.
        onAnotherThread ([&] { instance.automate ("bypass", c.bypass); });

        EXPECT_EQ (column.bypassButton.getButtonText(), labelBefore) << "nothing changed before the message thread ran";
        EXPECT_EQ (column.swapMuteButton.isEnabled(), enabledBefore);
        EXPECT_EQ (strip.isEnabled(), stripBefore);

        testhost::settle();

        EXPECT_EQ (column.bypassButton.getButtonText(), c.label);
        // The bypass button is toggled on exactly when the controls are disabled.
        EXPECT_EQ (column.bypassButton.getToggleState(), ! c.enabled);
        EXPECT_EQ (column.swapMuteButton.isEnabled(), c.enabled);
        EXPECT_EQ (strip.isEnabled(), c.enabled);
        // The strips' own isEnabledState is checked as well as the component's enabled flag, and
        // on the right strip too.
        EXPECT_EQ (strip.isEnabledState(), c.enabled);
        EXPECT_EQ (editor.mainPanel.rightChannelPanel.channelContainer.isEnabledState(), c.enabled);
    }
}

TEST_F (EditorLifetime, HostWritesFromAnotherThreadReachTheStripsOnlyOnTheMessageThread)
{
    struct Case
    {
        const char* parameterID;
        ChannelSide side;
        std::vector<float> burst; // written one after the other, the last one what the strip must show
    };

    // From the parameters' defaults: gains at 0 dB, "mutedL" off, "mutedR" on.
    const Case cases[] = {
        { "gainL",  ChannelSide::left,  { -4.5f, 2.25f } },
        { "gainR",  ChannelSide::right, { 5.0f, -1.75f } },
        { "mutedL", ChannelSide::left,  { 1.0f } },
        { "mutedR", ChannelSide::right, { 0.0f } },
    };

    // Each row uses a fresh instance and window, so its parameter starts from the default listed
    // above.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameterID);
        testhost::PluginInstance instance;
        testhost::registerInstance (instance);
        auto& editor = edtest::openEditor (instance);
        auto& panel = c.side == ChannelSide::left ? editor.mainPanel.leftChannelPanel : editor.mainPanel.rightChannelPanel;
        auto& strip = panel.channelContainer;

        // Reads the strip's display of the parameter as a float: the slider's value for a gain, or
        // 1 or 0 from the mute button's toggle, in the same form the burst writes mutes.
        const auto shown = [&]
        {
            if (juce::String (c.parameterID).startsWith ("gain"))
                return (float) strip.gainSlider.getValue();

            return strip.muteButton.getToggleState() ? 1.0f : 0.0f;
        };

        const auto before = shown();
        // The final burst value must differ from what is already shown, or the later check could
        // pass without any update arriving.
        ASSERT_NE (before, c.burst.back());

        // The whole burst is written from one thread; for gainL, -4.5 and then 2.25 are written
        // and the slider must end at 2.25 after settling, not at the earlier value.
        onAnotherThread ([&] {
            for (const auto value : c.burst)
                instance.automate (c.parameterID, value);
        });

        EXPECT_EQ (shown(), before) << "nothing changed before the message thread ran";

        testhost::settle();
        EXPECT_EQ (shown(), c.burst.back());
    }
}

// The strip shows the parameter as it is when the message thread gets to it, not as the tree's
// listeners last heard of it: the core may set a value on the parameter before they hear of it.
TEST_F (EditorLifetime, AHandOffShowsTheParametersOwnValue)
{
    testhost::PluginInstance instance;
    testhost::registerInstance (instance);
    auto& strip = edtest::openEditor (instance).mainPanel.leftChannelPanel.channelContainer;

    // Queues a hand-off for -4.5 dB from another thread.
    onAnotherThread ([&] { instance.automate ("gainL", -4.5f); });

    auto& gain = *instance.processor().getParameterTree().getParameter ("gainL");
    // Sets the parameter straight to 1.75 dB through setValue, which does not notify the host,
    // after the -4.5 dB hand-off is queued but before it is delivered; the slider must show 1.75,
    // the value the parameter holds at delivery.
    static_cast<juce::AudioProcessorParameter&> (gain).setValue (gain.convertTo0to1 (1.75f));
    testhost::settle();

    EXPECT_EQ (strip.gainSlider.getValue(), 1.75);
}

TEST_F (EditorLifetime, HandOffsOvertakenByAMessageThreadChangeLeaveTheCurrentState)
{
    testhost::PluginInstance instance;
    testhost::registerInstance (instance);
    auto& editor = edtest::openEditor (instance);
    auto& column = editor.mainPanel.centreConsole.buttonContainer;

    // The hand-off of 1.0 is queued from another thread; the message-thread write of 0.0 takes
    // effect first, so when the hand-off runs it must leave the controls in the unbypassed state.
    onAnotherThread ([&] { instance.automate ("bypass", 1.0f); });
    instance.automate ("bypass", 0.0f); // on the message thread, before the hand-off runs
    testhost::settle();

    EXPECT_EQ (column.bypassButton.getButtonText(), "Bypass");
    EXPECT_TRUE (column.swapMuteButton.isEnabled());
    EXPECT_TRUE (editor.mainPanel.leftChannelPanel.channelContainer.isEnabledState());
}

TEST_F (EditorLifetime, WindowsOpenAndCloseWhileAutomationAndAudioRun)
{
    // Prepared so that both instances of the linked pair can render audio on the render threads.
    auto pair = std::make_unique<testhost::LinkedPair> (testhost::LinkedPair::Options { .prepared = true });

    std::atomic<bool> running { true };
    testhost::RenderThread primaryAudio (pair->primary);
    testhost::RenderThread secondaryAudio (pair->secondary);

    // Alternates bypass on the primary, toggles mutedL on the secondary every second step, and
    // steps gainR through -3 to 3, pausing 200 µs per step, for at most 400 steps or until running
    // is cleared.
    std::thread automation ([&]
                            {
                                for (int i = 0; running.load() && i < 400; ++i)
                                {
                                    pair->primary.automate ("bypass", (float) (i % 2));
                                    pair->secondary.automate ("mutedL", (float) ((i / 2) % 2));
                                    pair->primary.automate ("gainR", (float) (i % 7) - 3.0f);
                                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                                }
                            });

    // Each round opens both windows, gives the primary a new size, pumps messages for 20 ms so
    // hand-offs reach open windows, and then closes both while more work may still be queued.
    for (int round = 0; round < 20; ++round)
    {
        auto& editor = edtest::openEditor (pair->primary);
        edtest::openEditor (pair->secondary);
        editor.setSize (550 + round, 400 + round);
        testhost::pumpFor (std::chrono::milliseconds (20));
        pair->primary.closeView();
        pair->secondary.closeView();
    }

    // Automation stops first, then audio, so the bypass write of 0 that follows is the last one
    // and settling leaves bypass off.
    running.store (false);
    automation.join();
    primaryAudio.stop();
    secondaryAudio.stop();
    pair->primary.automate ("bypass", 0.0f);
    testhost::settle();

    // A window opened after everything has stopped must show that final state.
    auto& editor = edtest::openEditor (pair->primary);
    testhost::settle();
    EXPECT_EQ (editor.mainPanel.centreConsole.buttonContainer.bypassButton.getButtonText(), "Bypass");
    // Destroys the pair while the primary's window is still open.
    pair.reset();
}
