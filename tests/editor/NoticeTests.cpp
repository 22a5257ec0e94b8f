/*
 * Checks the three inactive notices: the texts they build from track names, that each paint reads
 * the names from the registry afresh, and that their text wraps inside the box and starts at a
 * fixed height. The tests set the registry's primary and secondary names, snapshot a notice, and
 * compare either whole images or the box around the bright text pixels that textExtent finds.
 */
#include "EditorTestSupport.h"

namespace
{
    // The extent of the white text inside a notice, its 1-px outline left out.
    juce::Rectangle<int> textExtent (juce::Component& notice)
    {
        const auto image = edtest::snapshot (notice);
        // The extremes start inverted (left at the width, right at -1), so right stays below 0
        // only when no pixel passes the brightness test.
        int left = image.getWidth(), right = -1, top = image.getHeight(), bottom = -1;

        // Row and column 0 and the last ones are skipped, so the outline never counts as text.
        for (int y = 1; y < image.getHeight() - 1; ++y)
        {
            for (int x = 1; x < image.getWidth() - 1; ++x)
            {
                if (image.getPixelAt (x, y).getBrightness() > 0.6f)
                {
                    left = juce::jmin (left, x);
                    right = juce::jmax (right, x);
                    top = juce::jmin (top, y);
                    bottom = juce::jmax (bottom, y);
                }
            }
        }

        // No bright pixel gives an empty rectangle; otherwise right and bottom are exclusive, e.g.
        // bright pixels from x = 12 to 40 and y = 75 to 82 give x 12, y 75, width 29, height 8.
        return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
    }

    struct RegisteredNames
    {
        juce::String primary, secondary;
    };

    // Notices read these names when they paint, so a test sets them before each snapshot.
    void setRegistryNames (const RegisteredNames& names)
    {
        testhost::registry().primaryName.set (names.primary);
        testhost::registry().secondaryName.set (names.secondary);
    }
}

using Notices = testhost::RegistryTest;

TEST_F (Notices, TextsWithEmptyAndGivenNames)
{
    // Empty names leave the quotes and the "Primary: " and "Secondary: " labels with nothing after
    // them.
    EXPECT_EQ (Notifications::secondaryText ({}),
               "This instance of Tandrelle is inactive because it's the secondary.\nUse the instance on channel '' to control this one");
    EXPECT_EQ (Notifications::inactiveText ({}, {}),
               "This instance of Tandrelle is inactive because\nother active instances have priority:\nPrimary: \nSecondary: ");

    EXPECT_EQ (Notifications::secondaryText ("Lead Vox"),
               "This instance of Tandrelle is inactive because it's the secondary.\nUse the instance on channel 'Lead Vox' to control this one");
    EXPECT_EQ (Notifications::inactiveText ("Mix A", "Mix B"),
               "This instance of Tandrelle is inactive because\nother active instances have priority:\nPrimary: Mix A\nSecondary: Mix B");

    EXPECT_EQ (Notifications::bypassedText(), "This instance of Tandrelle is bypassed\ntherefore inactive");
}

TEST_F (Notices, NamesComeFromTheRegistryAtEveryPaint)
{
    Notifications::Secondary secondary;
    secondary.setBounds (92, 70, 366, 190);

    setRegistryNames ({ "A", "B" });
    // The image with the short names is the reference for both later snapshots.
    const auto shortName = edtest::snapshot (secondary);

    setRegistryNames ({ "A much longer primary track name", "B" });
    EXPECT_FALSE (edtest::sameImages (edtest::snapshot (secondary), shortName)) << "nothing caches the names";

    setRegistryNames ({ "A", "B" });
    // Going back to the first names must give the same pixels again, so the long name left nothing
    // behind.
    EXPECT_TRUE (edtest::sameImages (edtest::snapshot (secondary), shortName));
}

TEST_F (Notices, LongNamesWrapWithinTheBoxWidth)
{
    Notifications::Secondary secondary;
    Notifications::Inactive inactive;
    Notifications::Bypassed bypassed;

    // All three get the same 366 x 190 box, so a 10 px margin on each side leaves 346 px of text
    // width.
    for (auto* notice : { static_cast<juce::Component*> (&secondary), static_cast<juce::Component*> (&inactive),
                          static_cast<juce::Component*> (&bypassed) })
        notice->setBounds (92, 70, 366, 190);

    // Bypassed is left out of the wrap check because the names change nothing in it.
    const RegisteredNames shortNames { "Drums", "Bass" };
    const RegisteredNames longNames { "Overhead microphones left and right of the drum kit, second take after the break",
                                      "Room microphone far behind the kit with a lot of reverb on it, take three" };

    for (auto* notice : { static_cast<juce::Component*> (&secondary), static_cast<juce::Component*> (&inactive) })
    {
        setRegistryNames (shortNames);
        const auto shortExtent = textExtent (*notice);

        setRegistryNames (longNames);
        const auto longExtent = textExtent (*notice);

        EXPECT_GE (longExtent.getX(), 10) << "lines stay within 346 px from x = 10";
        EXPECT_LE (longExtent.getRight(), 356);
        // A single extra line moves the text's bottom by more than 10 px, while a top that stays
        // put shows the wrapped text grew downward only.
        EXPECT_GT (longExtent.getBottom(), shortExtent.getBottom() + 10) << "the long name took at least one more line";
        EXPECT_EQ (longExtent.getY(), shortExtent.getY());
    }

    // The first baseline lies 85 px (Bypassed: 90 px) below the notice's top edge: the text's top
    // is a little above it.
    setRegistryNames (shortNames);

    // Each pair is a notice and the offset of its first baseline, and the text's top must fall in
    // the 20 px just above that offset.
    for (auto [notice, baseline] : { std::pair<juce::Component*, int> { &secondary, 85 }, { &inactive, 85 }, { &bypassed, 90 } })
    {
        const auto extent = textExtent (*notice);
        EXPECT_LT (extent.getY(), baseline);
        EXPECT_GT (extent.getY(), baseline - 20);
    }
}
