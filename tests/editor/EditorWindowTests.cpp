/*
 * Tests the editor window's notices, layout and stored size. The notice comes from the instance's
 * role and bypass state, with at most one visible. Tests either set the role directly or use a
 * registered linked pair beside an unregistered instance. Layout tests compare every region's
 * bounds with tables worked out for given window sizes, and check that the notice box covers three
 * console buttons but not Bypass. Stored-size tests write uiWidth and uiHeight into the
 * processor's private tree under its lock, then check how opening, resizing, restoring a saved
 * state and reopening read and write those properties.
 */
#include "EditorTestSupport.h"

using juce::Rectangle;

namespace
{
    enum class Notice { none, bypassed, inactive, secondary };

    Notice visibleNotice (PluginProcessorEditor& editor)
    {
        // Adds the three visibility flags as integers, so more than one visible notice fails the
        // expectation before any single notice is returned.
        const auto shown = (int) editor.bypassedNotice.isVisible() + (int) editor.inactiveNotice.isVisible()
                         + (int) editor.secondaryNotice.isVisible();
        EXPECT_LE (shown, 1) << "at most one notice may show";

        // The order of these checks only decides the answer when the count check has already
        // failed.
        if (editor.bypassedNotice.isVisible()) return Notice::bypassed;
        if (editor.inactiveNotice.isVisible()) return Notice::inactive;
        if (editor.secondaryNotice.isVisible()) return Notice::secondary;
        return Notice::none;
    }

    struct StoredSize
    {
        // Held as var so a test can store either numbers or text, as a restored state may hold.
        juce::var width, height;
    };

    void storeSize (LocalProcessor& processor, const StoredSize& size)
    {
        // Both properties are set while the private-params lock is held, so a reader taking the
        // same lock sees them together.
        const juce::ScopedLock sl (processor.getPrivateParamsLock());
        processor.getPrivateParamTree().setProperty ("uiWidth", size.width, nullptr);
        processor.getPrivateParamTree().setProperty ("uiHeight", size.height, nullptr);
    }

    juce::Point<int> storedSize (LocalProcessor& processor)
    {
        const juce::ScopedLock sl (processor.getPrivateParamsLock());
        const auto& tree = processor.getPrivateParamTree();
        // Each var converts to int, so text such as "800" reads as 800 and unreadable text reads
        // as 0.
        return { (int) tree.getProperty ("uiWidth"), (int) tree.getProperty ("uiHeight") };
    }
}

using EditorWindow = testhost::RegistryTest;

//==============================================================================
// Which notice shows

TEST_F (EditorWindow, NoticeFollowsRoleAndBypass)
{
    struct Case { int role; bool bypassed; Notice expected; };

    // Role 0 shows the bypassed notice only when bypassed; role 1 shows the secondary notice
    // whatever the bypass state; role 2 shows the inactive notice unless bypassed, when the
    // bypassed notice wins.
    const Case cases[] = {
        { 0, false, Notice::none },
        { 0, true,  Notice::bypassed },
        { 1, false, Notice::secondary },
        { 1, true,  Notice::secondary },
        { 2, false, Notice::inactive },
        { 2, true,  Notice::bypassed },
    };

    for (const auto& c : cases)
    {
        testhost::PluginInstance instance;
        auto& editor = edtest::openEditor (instance);

        // Bypass first: switching it re-runs the role rule, and the role is then set as the row needs.
        instance.automate ("bypass", c.bypassed ? 1.0f : 0.0f);
        // Writes the role through the reference getInstanceRole returns, then has the editor
        // re-evaluate its notices directly instead of waiting for a message.
        instance.processor().getInstanceRole() = c.role;
        editor.updateNotificationsVisibility();

        EXPECT_EQ (visibleNotice (editor), c.expected) << "role " << c.role << ", bypassed " << c.bypassed;
    }

    testhost::settle();
}

TEST_F (EditorWindow, NoticeOfRealInstancesAsTheyRegisterAndBypass)
{
    // The linked pair registers one primary and one secondary; the unregistered instance stands
    // alone and so shows the inactive notice.
    auto pair = std::make_unique<testhost::LinkedPair>();
    testhost::PluginInstance unregistered;

    auto& primaryEditor = edtest::openEditor (pair->primary);
    auto& secondaryEditor = edtest::openEditor (pair->secondary);
    auto& unregisteredEditor = edtest::openEditor (unregistered);

    EXPECT_EQ (visibleNotice (primaryEditor), Notice::none);
    EXPECT_EQ (visibleNotice (secondaryEditor), Notice::secondary);
    EXPECT_EQ (visibleNotice (unregisteredEditor), Notice::inactive);

    // The core asks for the refresh; it arrives through the message loop.
    pair->primary.setHostBypass (true);
    testhost::settle();
    EXPECT_EQ (visibleNotice (primaryEditor), Notice::bypassed);
    EXPECT_EQ (visibleNotice (secondaryEditor), Notice::none) << "the secondary moved up to primary";

    // Switching bypass off again restores the original roles, so the secondary shows its notice
    // again.
    pair->primary.setHostBypass (false);
    testhost::settle();
    EXPECT_EQ (visibleNotice (primaryEditor), Notice::none);
    EXPECT_EQ (visibleNotice (secondaryEditor), Notice::secondary);
}

//==============================================================================
// Layout

TEST_F (EditorWindow, LayoutAtWorkedSizes)
{
    // Each row holds the expected bounds for one window size: header, main, footer and notice in
    // window coordinates, the three panels in the main panel's, the button column in the
    // console's, and the strips in their own panel's.
    struct Case
    {
        int w, h;
        Rectangle<int> header, main, footer, notice, left, console, right, column, leftStrip, rightStrip;
    };

    // Header 60 and footer 40 stay fixed, and main takes the rest (400 → 300). Main splits into
    // thirds, with the right panel getting the remainder (551 → 183, 183, 185). The 150-wide
    // column is centred in the console ((184 − 150) / 2 = 17). The 366 × 190 notice is centred at
    // y 70 ((1001 − 366) / 2 = 317). Each strip stays 183 × 300 at its panel's inner edge, so the
    // left strip moves right as its panel widens (1833 − 183 = 1650).
    const Case cases[] = {
        { 550, 400, { 0, 0, 550, 60 }, { 0, 60, 550, 300 }, { 0, 360, 550, 40 }, { 92, 70, 366, 190 },
          { 0, 0, 183, 300 }, { 183, 0, 183, 300 }, { 366, 0, 184, 300 }, { 16, 0, 150, 300 }, { 0, 0, 183, 300 }, { 0, 0, 183, 300 } },
        { 551, 400, { 0, 0, 551, 60 }, { 0, 60, 551, 300 }, { 0, 360, 551, 40 }, { 92, 70, 366, 190 },
          { 0, 0, 183, 300 }, { 183, 0, 183, 300 }, { 366, 0, 185, 300 }, { 16, 0, 150, 300 }, { 0, 0, 183, 300 }, { 0, 0, 183, 300 } },
        { 552, 401, { 0, 0, 552, 60 }, { 0, 60, 552, 301 }, { 0, 361, 552, 40 }, { 93, 70, 366, 190 },
          { 0, 0, 184, 301 }, { 184, 0, 184, 301 }, { 368, 0, 184, 301 }, { 17, 0, 150, 301 }, { 1, 0, 183, 300 }, { 0, 0, 183, 300 } },
        { 1001, 777, { 0, 0, 1001, 60 }, { 0, 60, 1001, 677 }, { 0, 737, 1001, 40 }, { 317, 70, 366, 190 },
          { 0, 0, 333, 677 }, { 333, 0, 333, 677 }, { 666, 0, 335, 677 }, { 91, 0, 150, 677 }, { 150, 0, 183, 300 }, { 0, 0, 183, 300 } },
        { 5500, 4000, { 0, 0, 5500, 60 }, { 0, 60, 5500, 3900 }, { 0, 3960, 5500, 40 }, { 2567, 70, 366, 190 },
          { 0, 0, 1833, 3900 }, { 1833, 0, 1833, 3900 }, { 3666, 0, 1834, 3900 }, { 841, 0, 150, 3900 }, { 1650, 0, 183, 300 }, { 0, 0, 183, 300 } },
    };

    testhost::PluginInstance instance;
    auto& editor = edtest::openEditor (instance);
    auto& main = editor.mainPanel;

    for (const auto& c : cases)
    {
        editor.setSize (c.w, c.h);
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));

        EXPECT_EQ (editor.background.getBounds(), Rectangle<int> (0, 0, c.w, c.h));
        EXPECT_EQ (editor.header.getBounds(), c.header);
        EXPECT_EQ (main.getBounds(), c.main);
        EXPECT_EQ (editor.footer.getBounds(), c.footer);
        EXPECT_EQ (editor.inactiveNotice.getBounds(), c.notice);
        EXPECT_EQ (editor.secondaryNotice.getBounds(), c.notice);
        EXPECT_EQ (editor.bypassedNotice.getBounds(), c.notice);
        EXPECT_EQ (main.leftChannelPanel.getBounds(), c.left);
        EXPECT_EQ (main.centreConsole.getBounds(), c.console);
        EXPECT_EQ (main.rightChannelPanel.getBounds(), c.right);
        EXPECT_EQ (main.centreConsole.buttonContainer.getBounds(), c.column);
        EXPECT_EQ (main.leftChannelPanel.channelContainer.getBounds(), c.leftStrip) << "at the panel's inner edge";
        EXPECT_EQ (main.rightChannelPanel.channelContainer.getBounds(), c.rightStrip);
    }
}

TEST_F (EditorWindow, NoticeBoxCoversSwapXorAndShuffleButLeavesBypassReachable)
{
    testhost::PluginInstance instance;
    auto& editor = edtest::openEditor (instance);
    auto& column = editor.mainPanel.centreConsole.buttonContainer;

    for (const auto& size : { juce::Point<int> { 550, 400 }, { 551, 400 }, { 1280, 900 }, { 5500, 4000 } })
    {
        editor.setSize (size.x, size.y);
        const auto box = editor.inactiveNotice.getBounds();
        SCOPED_TRACE (size.toString());

        // Only the box's x position follows the window width; it spans window rows 70 to 260 at
        // every size.
        EXPECT_EQ (box.getY(), 70);
        EXPECT_EQ (box.getBottom(), 260);

        // Button bounds are measured in window coordinates through boundsIn, since the buttons sit
        // inside the console and its column.
        for (auto* covered : { &column.swapMuteButton, &column.xorMuteButton, &column.shuffleButton })
            EXPECT_TRUE (box.contains (edtest::boundsIn (editor, *covered))) << covered->getButtonText();

        const auto bypass = edtest::boundsIn (editor, column.bypassButton);
        EXPECT_FALSE (box.intersects (bypass));
        EXPECT_EQ (bypass.getY(), 280) << "its row starts at window row 276, the button 4 px inside";
    }
}

//==============================================================================
// Stored size

TEST_F (EditorWindow, OpensAtStoredSizeClampedToLimitsAndStoresWhatItOpenedAt)
{
    struct Case { StoredSize stored; int w, h; };

    // Width and height are clamped separately to 550–5500 and 400–4000, so for example 6000 × 300
    // opens at 5500 × 400.
    const Case cases[] = {
        { { 550, 400 }, 550, 400 },          // a fresh instance's defaults
        { { 10000, 10000 }, 5500, 4000 },
        { { 100, 100 }, 550, 400 },
        { { 6000, 300 }, 5500, 400 },
        { { "800", "600" }, 800, 600 },      // a restored state holds the numbers as text
        { { "wide", "tall" }, 550, 400 },    // unreadable text counts as 0
    };

    for (const auto& c : cases)
    {
        testhost::PluginInstance instance;
        // Stored before the view opens, so the editor reads this size while it opens.
        storeSize (instance.processor(), c.stored);

        auto& editor = edtest::openEditor (instance);
        SCOPED_TRACE (c.stored.width.toString() + " x " + c.stored.height.toString());

        EXPECT_EQ (editor.getWidth(), c.w);
        EXPECT_EQ (editor.getHeight(), c.h);
        // The clamped size is written back, so afterwards the stored value matches the size the
        // window opened at, not the size that was stored.
        EXPECT_EQ (storedSize (instance.processor()), juce::Point<int> (c.w, c.h));
    }

    testhost::settle();
}

TEST_F (EditorWindow, EveryResizeWritesTheStoredSizeAtOnce)
{
    testhost::PluginInstance instance;
    auto& editor = edtest::openEditor (instance);

    for (const auto& size : { juce::Point<int> { 700, 500 }, { 551, 401 }, { 5500, 4000 } })
    {
        editor.setSize (size.x, size.y);
        EXPECT_EQ (storedSize (instance.processor()), size) << "before any message is delivered";
    }

    // The echo of the editor's own writes changes nothing.
    testhost::settle();
    EXPECT_EQ (editor.getBounds(), Rectangle<int> (0, 0, 5500, 4000));

    // A resize through the limits, as the corner resizer or the host makes it.
    editor.setBoundsConstrained ({ 0, 0, 200, 9000 });
    // The width of 200 is raised to the 550 minimum and the height of 9000 is cut to the 4000
    // maximum before the size is stored.
    EXPECT_EQ (storedSize (instance.processor()), juce::Point<int> (550, 4000));
}

TEST_F (EditorWindow, RestoredStateResizesTheOpenWindowEvenOutsideTheLimits)
{
    // One size inside the limits and one below them; a restored size is applied either way.
    for (const auto& size : { juce::Point<int> { 800, 600 }, { 300, 200 } })
    {
        testhost::ClassInfo saved;

        {
            testhost::PluginInstance source;
            storeSize (source.processor(), { size.x, size.y });
            saved = source.saveClassInfo();
        }

        testhost::PluginInstance instance;
        auto& editor = edtest::openEditor (instance);
        // The fresh window starts at the default 550 × 400, so the restore has something to
        // change.
        ASSERT_EQ (editor.getBounds(), Rectangle<int> (0, 0, 550, 400));

        instance.restoreClassInfo (saved);
        // The resize arrives through the message loop, so messages are pumped until the width
        // matches; the assertion ends the row if it never does.
        ASSERT_TRUE (testhost::pumpUntil ([&] { return editor.getWidth() == size.x; }));

        EXPECT_EQ (editor.getBounds(), Rectangle<int> (0, 0, size.x, size.y));
        // The stored size keeps the restored numbers, even when they are below the limits.
        EXPECT_EQ (storedSize (instance.processor()), size);
    }

    testhost::settle();
}

TEST_F (EditorWindow, ReopensAtTheSizeTheUserLeft)
{
    testhost::PluginInstance instance;
    // Resizing writes the stored size, which outlives the view that is closed next.
    edtest::openEditor (instance).setSize (900, 650);
    instance.closeView();

    // The new editor reads the stored size as it opens.
    auto& editor = edtest::openEditor (instance);
    EXPECT_EQ (editor.getBounds(), Rectangle<int> (0, 0, 900, 650));
    testhost::settle();
}
