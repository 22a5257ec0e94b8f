/*
 * Checks where an instance keeps its track name and notes, and when they reach the shared
 * registry's name and notes values, depending on the role the instance holds. The cases arrange
 * roles through which instances call saveClassInfo, assert the role, and then set a name or notes
 * and compare what the processor and the registry hold. Each test runs in the RegistryTest
 * fixture.
 */
#include "LinkedPair.h"
#include "RegistryTest.h"

#include "core/JuceCompat.h"

using testhost::registry;

using TrackNameAndNotes = testhost::RegistryTest;

TEST_F (TrackNameAndNotes, AFreshInstanceHasNoNameAndNoNotes)
{
    testhost::PluginInstance instance;
    EXPECT_EQ (instance.processor().getTrackNotes(), "");
    EXPECT_TRUE (juce_compat::nameOf (instance.processor().getTrackProperties()).isEmpty());
}

TEST_F (TrackNameAndNotes, NamesArePublishedByRole)
{
    struct Case
    {
        const char* what;
        InstanceRole role;
        const char* expectedPrimaryName;
        const char* expectedSecondaryName;
    };

    const Case cases[] = {
        { "primary", InstanceRole::primary, "Vocals", "before" },
        { "secondary", InstanceRole::secondary, "before", "Vocals" },
        { "inactive", InstanceRole::inactive, "before", "before" },
    };

    for (const auto& c : cases)
    {
        testhost::PluginInstance first, instance;
        first.setTrackName ("first");

        // The saveClassInfo calls decide the role, as the assertion below checks: only the second
        // instance saves for a primary, both save (first first) for a secondary, and only the
        // first saves for an inactive one.
        if (c.role != InstanceRole::primary)
            first.saveClassInfo();

        if (c.role != InstanceRole::inactive)
            instance.saveClassInfo();

        ASSERT_EQ (instance.role(), (int) c.role) << c.what;

        // Both names are reset after the roles are in place, so only the setTrackName below can
        // account for a change.
        registry().primaryName.set ("before");
        registry().secondaryName.set ("before");

        instance.setTrackName ("Vocals");

        EXPECT_EQ (juce_compat::nameOf (instance.processor().getTrackProperties()), "Vocals") << c.what;
        EXPECT_EQ (registry().primaryName.get().toString(), c.expectedPrimaryName) << c.what;
        EXPECT_EQ (registry().secondaryName.get().toString(), c.expectedSecondaryName) << c.what;
    }
}

TEST_F (TrackNameAndNotes, AnEmptyOrMissingNameChangesNothing)
{
    struct Case
    {
        const char* what;
        juce::AudioProcessor::TrackProperties properties;
    };

    const Case cases[] = {
        { "an empty name", juce_compat::namedTrack ("") },
        { "no name at all", {} },
    };

    for (const auto& c : cases)
    {
        testhost::PluginInstance instance;
        instance.saveClassInfo();
        instance.setTrackName ("Drums");
        // The registry is set after setTrackName, so any change can come only from
        // updateTrackProperties.
        registry().primaryName.set ("unchanged");

        instance.processor().updateTrackProperties (c.properties);

        EXPECT_EQ (juce_compat::nameOf (instance.processor().getTrackProperties()), "Drums") << c.what;
        EXPECT_EQ (registry().primaryName.get().toString(), "unchanged") << c.what;
    }
}

TEST_F (TrackNameAndNotes, NotesStayWithThePrimaryAndTheInactive)
{
    testhost::PluginInstance primary, inactive;
    // Only primary saves, so the other instance stays inactive. The registry's secondary notes are
    // preset to show that neither of them writes there.
    primary.saveClassInfo();
    registry().secondaryNotes.set ("registry");

    primary.processor().updateTrackNotes ("mine");
    inactive.processor().updateTrackNotes ("also mine");

    EXPECT_EQ (primary.processor().getTrackNotes(), "mine");
    EXPECT_EQ (inactive.processor().getTrackNotes(), "also mine");
    EXPECT_EQ (registry().secondaryNotes.get().toString(), "registry");
}

namespace
{
    struct CountingListener : juce::Value::Listener
    {
        // Counts change notifications, so repeated or unchanged writes can be told apart from real
        // ones.
        void valueChanged (juce::Value&) override { ++calls; }
        int calls = 0;
    };
}

TEST_F (TrackNameAndNotes, ASecondaryPublishesItsNotesOnlyWhenTheyDiffer)
{
    testhost::LinkedPair pair;
    auto& secondary = pair.secondary;

    CountingListener listener;
    LifetimeGuard guard;
    // The listener is removed before the test ends, while the listener and the guard are still
    // alive.
    registry().secondaryNotes.addListener (&listener, guard.token());

    secondary.processor().updateTrackNotes ("Take 3 is the keeper");
    testhost::settle();
    EXPECT_EQ (registry().secondaryNotes.get().toString(), "Take 3 is the keeper");
    EXPECT_EQ (listener.calls, 1);

    // Writing the same text again adds no notification, while text differing only in letter case
    // does, so the count goes from 1 to 2 and not 3.
    secondary.processor().updateTrackNotes ("Take 3 is the keeper");
    secondary.processor().updateTrackNotes ("take 3 is the keeper");
    testhost::settle();
    EXPECT_EQ (registry().secondaryNotes.get().toString(), "take 3 is the keeper") << "letter case counts";
    EXPECT_EQ (listener.calls, 2);

    registry().secondaryNotes.removeListener (&listener);
}

TEST_F (TrackNameAndNotes, TheNotesTreeHoldsTheNotes)
{
    testhost::PluginInstance instance;
    // A fresh tree has no "notes" property at all, not an empty one.
    EXPECT_FALSE (instance.processor().getNotesTree().hasProperty ("notes"));

    instance.processor().updateTrackNotes ("line one\nline two");
    EXPECT_EQ (instance.processor().getNotesTree()["notes"].toString(), "line one\nline two");
    EXPECT_EQ (instance.processor().getTrackNotes(), "line one\nline two");
}
