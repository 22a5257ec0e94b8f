/*
 * Renders the editor in typical situations (a primary with signal on both sides, the secondary,
 * inactive and bypassed notices, a running blind test) and writes each picture with writeSnapshot.
 * Studio builds a named, prepared and registered pair; render pushes sine blocks through an
 * instance so that its meters move; the message thread is pumped before each picture so that the
 * window shows what the audio and the registry produced.
 */
#include "EditorTestSupport.h"

// Pictures of the window in its typical states, written into the build folder for a person to look at.
namespace
{
    // Built from explicit UTF-8 bytes so the comparison with the level labels does not depend on
    // how the source file is encoded.
    const juce::String minusInfinity { juce::CharPointer_UTF8 ("-\xe2\x88\x9e dB") };

    void render (testhost::PluginInstance& instance, float amplitude, int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            // Each block holds 2 channels of 512 samples at the given amplitude.
            auto block = testhost::sineBlock (2, 512, amplitude);
            instance.render (block);
        }
    }

    // Two linked instances on named tracks. The names differ from test to test: the partner's name
    // reaches the primary's window only when the registry reports a change of it.
    struct Studio
    {
        Studio (const juce::String& primaryName, const juce::String& secondaryName)
        {
            // Names are set before prepare and settle, so the registry already holds them when the
            // pair links up.
            pair.primary.setTrackName (primaryName);
            pair.secondary.setTrackName (secondaryName);
            pair.primary.prepare();
            pair.secondary.prepare();
            testhost::settle();
        }

        testhost::LinkedPair pair;
    };
}

using Snapshots = testhost::RegistryTest;

TEST_F (Snapshots, PrimaryWithSignalOnBothSides)
{
    Studio studio ("Lead Vocal (take 3)", "Lead Vocal (take 7)");
    auto& primary = studio.pair.primary;

    // Both sides heard at once: exclusive mute off, nothing muted.
    primary.processor().toggleXORMute();
    // Asserting here stops the test if the single toggle did not leave exclusive mute off.
    ASSERT_FALSE (primary.processor().isXORMuteOn());
    primary.automate ("mutedL", 0.0f);
    primary.automate ("mutedR", 1.0f);
    primary.automate ("mutedR", 0.0f);
    primary.automate ("gainR", -1.5f);
    studio.pair.secondary.processor().updateTrackNotes ("Breathier, but late on the second chorus.");
    primary.processor().updateTrackNotes ("Best pitch so far.");
    testhost::settle();

    auto& editor = edtest::openEditor (primary);
    auto& left = editor.mainPanel.leftChannelPanel.channelContainer;
    auto& right = editor.mainPanel.rightChannelPanel.channelContainer;

    // Each try renders 4 more blocks into both instances, and the left side must pass a higher
    // level because the primary is driven at 0.5 and the secondary at 0.2.
    const auto metersShowSignal = [&]
    {
        render (primary, 0.5f, 4);
        render (studio.pair.secondary, 0.2f, 4);
        return left.levelMeters[1].level > -12.0f && right.levelMeters[1].level > -20.0f
            && left.levelLabel.getText() != minusInfinity && right.levelLabel.getText() != minusInfinity;
    };

    ASSERT_TRUE (testhost::pumpUntil (metersShowSignal));
    // Extra time after the meters pass, so the picture shows settled meters rather than the first
    // frame that passed.
    testhost::pumpFor (std::chrono::milliseconds (100));

    // The right panel shows the partner's name and notes, which only the link between the two
    // instances brings to the primary.
    EXPECT_EQ (right.nameLabel.getText(), "Lead Vocal (take 7)");
    EXPECT_EQ (right.notesEditor.getText(), "Breathier, but late on the second chorus.");
    edtest::writeSnapshot (editor, "primary-with-signal");
}

TEST_F (Snapshots, SecondaryInactiveAndBypassedWindows)
{
    Studio studio ("Drums (room)", "Drums (close)");
    testhost::PluginInstance third;
    third.setTrackName ("Piano");
    testhost::registerInstance (third);
    // Registered after both members of the pair, the third instance takes the third place in the
    // map and so is inactive.
    ASSERT_EQ (third.role(), (int) InstanceRole::inactive);

    edtest::writeSnapshot (edtest::openEditor (studio.pair.secondary), "secondary");
    edtest::writeSnapshot (edtest::openEditor (third), "inactive");

    third.setHostBypass (true);
    testhost::settle();
    // Bypassing changes the view of the already open editor, so that view is captured instead of a
    // new editor being opened.
    edtest::writeSnapshot (*third.view(), "bypassed");
}

TEST_F (Snapshots, BlindTestRunning)
{
    Studio studio ("Mix (analog bus)", "Mix (plug-in bus)");
    auto& primary = studio.pair.primary;
    auto& editor = edtest::openEditor (primary);

    // The shuffle starts the blind test, and settle lets what the click posted run before audio
    // comes in.
    editor.mainPanel.centreConsole.buttonContainer.shuffleButton.triggerClick();
    testhost::settle();

    render (primary, 0.5f, 20);
    render (studio.pair.secondary, 0.2f, 20);
    testhost::pumpFor (std::chrono::milliseconds (150));

    // Even with the blind test running, the right panel still shows the partner's track name.
    EXPECT_EQ (editor.mainPanel.rightChannelPanel.channelContainer.nameLabel.getText(), "Mix (plug-in bus)");
    edtest::writeSnapshot (editor, "blind-test-running");
}
