#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Watches what a piece of code does on the thread that runs it: heap calls (the malloc family, which
// operator new and delete reach too), lock acquisitions (pthread mutexes, read-write locks, spin
// locks, condition waits and semaphores) and, on a MeasuredThread, every system call.
//
// The test program replaces the malloc family and the pthread lock entry points with counting
// wrappers (RealTimeProbe.cpp); they count only on the thread inside measure(), so every other
// thread of the program runs as usual. System calls are trapped by a seccomp filter that only a
// MeasuredThread installs on itself: every system call it makes outside the probe's own trampoline
// raises SIGSYS, whose handler counts it and then makes the call through the trampoline, so the
// thread keeps working normally between measurements.
//
// Each counted lock acquisition, and the first few allocations, frees and system calls, record their call
// stack (into a fixed buffer of the thread, so recording allocates nothing); once the measurement is
// over, the stacks are named (see CallStackResolver) and each lock is put down either to JUCE's own
// listener and callback locks, which every plug-in whose parameters are written on the render thread
// takes, or to something beyond them (see CallSites.h).
namespace rtprobe
{
    struct Counts
    {
        long long allocations = 0; // malloc, calloc, realloc, aligned and page-aligned forms
        long long frees = 0;
        long long locks = 0;
        long long locksBeyondJuce = 0; // those of the locks that are not JUCE's own
        long long syscalls = 0;

        // The numbers of the first system calls seen, for the failure message.
        std::array<int, 8> syscallNumbers {};

        // Where the first few distinct ones were made, for the failure message: the deciding function
        // and a few of its callers.
        std::vector<std::string> lockSitesBeyondJuce, allocationSites, freeSites, syscallSites;

        bool isClean() const noexcept { return allocations == 0 && frees == 0 && locks == 0 && syscalls == 0; }

        // Clean but for the listener and callback locks that JUCE takes around a parameter write or a
        // block, which no thread holds while it allocates or waits.
        bool isCleanExceptForJucesOwnLocks() const noexcept
        {
            return allocations == 0 && frees == 0 && locksBeyondJuce == 0 && syscalls == 0;
        }

        Counts& operator+= (const Counts& other);
        std::string describe() const;
    };

    // Runs fn on the calling thread and answers what it did. Allocation and lock counts work on any
    // thread; system calls are counted only on a MeasuredThread.
    template <typename Fn>
    Counts measure (Fn&& fn);

    // The measurement switch behind measure(); exposed only so that the template can be inline.
    void beginMeasuring() noexcept;
    Counts endMeasuring();

    // A thread whose system calls are trapped and counted while it measures. Jobs run on it one at a
    // time; the caller keeps working (for instance pumping the message loop) while one runs.
    class MeasuredThread
    {
    public:
        MeasuredThread();
        ~MeasuredThread();

        // Whether the system-call trap is in place on this thread; if not, why.
        bool trapsSystemCalls() const noexcept { return trapInstalled; }
        const std::string& trapError() const noexcept { return installError; }

        // Runs job on the thread and returns when it has finished, calling whileWaiting on the
        // calling thread over and over until then.
        void run (std::function<void()> job, const std::function<void()>& whileWaiting = {});

    private:
        void threadMain();

        std::mutex mutex;
        std::condition_variable wake;
        std::function<void()> pending;
        bool quitting = false;
        std::atomic<bool> jobDone { false };

        bool trapInstalled = false;
        std::string installError;
        std::atomic<bool> started { false };
        std::thread thread;
    };

    //==============================================================================
    template <typename Fn>
    Counts measure (Fn&& fn)
    {
        beginMeasuring();
        std::forward<Fn> (fn)();
        return endMeasuring();
    }
}
