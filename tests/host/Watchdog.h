/*
 * Aborts the process when a Watchdog's scope outlives its time limit. A helper thread waits on a
 * condition variable for the flag that the destructor sets. If the wait times out, it prints the
 * guarded scope's name to stderr and calls abort.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace testhost
{
    // Ends the test program when the scope it guards does not finish in time: a deadlock fails the
    // run instead of hanging it.
    class Watchdog
    {
    public:
        Watchdog (std::chrono::seconds limit, const char* what)
            : thread ([this, limit, what]
                      {
                          std::unique_lock<std::mutex> lock (mutex);

                          // The predicate form ignores spurious wake-ups and also sees a flag that
                          // was set before the wait began.
                          if (! condition.wait_for (lock, limit, [this] { return finished; }))
                          {
                              std::fprintf (stderr, "Watchdog: %s did not finish within %d s; taken as a deadlock.\n",
                                            what, (int) limit.count());
                              std::fflush (stderr);
                              std::abort();
                          }
                      })
        {
        }

        ~Watchdog()
        {
            {
                // The flag is set under the mutex, so the helper cannot miss it between checking
                // it and starting to wait.
                const std::lock_guard<std::mutex> lock (mutex);
                finished = true;
            }

            condition.notify_all();
            // Joining keeps the mutex and condition alive until the helper has returned.
            thread.join();
        }

    private:
        std::mutex mutex;
        std::condition_variable condition;
        bool finished = false;
        std::thread thread;
    };
}
