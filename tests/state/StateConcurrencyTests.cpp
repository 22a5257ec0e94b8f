// A restore on a host thread while the secondary follows the primary's notes on the message thread.
//
// The restore takes the secondary's notes lock and, through updateTrackNotes, its registry lock; the
// notes listener takes them the other way round. A restore that still held the notes lock at that
// point could deadlock against the listener, so this test runs both at once, many times over.

#include "StateTestSupport.h"
#include "Watchdog.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace statetest;

TEST_F (StateTest, RestoreOnAHostThreadAndTheSecondarysNotesListenerDoNotDeadlock)
{
    testhost::PluginInstance primary;
    saveBlock (primary.processor());
    testhost::PluginInstance secondary;
    secondary.processor().updateTrackNotes ("notes saved with the secondary");
    const auto secondaryBlock = saveBlock (secondary.processor());

    testhost::settle();
    ASSERT_EQ (primary.role(), 0);
    ASSERT_EQ (secondary.role(), 1);

    // Each restore brings other notes back, so every one of them publishes into the registry
    // under the secondary's registry lock, and moves the secondary's map entry out and in again.
    std::vector<juce::MemoryBlock> blocks;

    for (int i = 0; i < 4; ++i)
        blocks.push_back (editedBlock (secondaryBlock, [i] (auto& root)
                                       { root.getChildByName ("NotesTree")->setAttribute ("notes", "restored " + juce::String (i)); }));

    constexpr int restores = 3000;
    std::atomic<int> restoresDone { 0 };
    int notesWritten = 0;

    {
        const testhost::Watchdog watchdog (std::chrono::seconds (240), "restoring while the notes listener runs");

        std::thread host ([&]
                          {
                              for (int i = 0; i < restores; ++i)
                              {
                                  restoreBlock (secondary.processor(), blocks[(size_t) i % blocks.size()]);
                                  restoresDone.store (i + 1);
                              }
                          });

        // The message thread: the primary's window writes the secondary's notes through the proxy,
        // and the secondary's listener applies them, while the host thread restores.
        while (restoresDone.load() < restores)
        {
            primary.proxy().updateTrackNotes ("typed in the primary " + juce::String (notesWritten++));

            // Delivers one pending message without sleeping: the write above always leaves one.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        }

        host.join();
        testhost::settle();
    }

    EXPECT_EQ (restoresDone.load(), restores);
    EXPECT_GT (notesWritten, 0);

    // The restores left the identities and hence the roles as they were.
    EXPECT_EQ (primary.role(), 0);
    EXPECT_EQ (secondary.role(), 1);
    EXPECT_EQ (mapEntries().size(), 2u);
}
