/*
 * Counts what a stretch of code on one thread does that real-time code must avoid: allocations,
 * frees, lock acquisitions and system calls. The malloc family and the pthread and semaphore lock
 * entry points are replaced by wrappers that count and then hand on to glibc, and on x86-64 a
 * seccomp filter traps the system calls of a MeasuredThread into a SIGSYS handler that counts each
 * one and makes it again through a trampoline. Every count, and the call stacks of the first few
 * events of each kind, go into thread-local state between beginMeasuring and endMeasuring.
 * endMeasuring then names the stacks through CallStackResolver and turns them into call sites.
 * MeasuredThread runs jobs on a thread that installs the trap before its first job.
 */
#include "RealTimeProbe.h"

#include "CallSites.h"
#include "CallStackResolver.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>

//==============================================================================
// Per-thread measurement state. Plain data with no constructor, so reaching it never allocates or
// runs code, even from inside malloc or a signal handler.
namespace
{
    // Each cap below bounds only how much detail is kept; the counters themselves keep counting
    // past it.
    constexpr int framesKept = 32;
    constexpr int lockStacksKept = 64;
    constexpr int allocationStacksKept = 8;
    constexpr int freeStacksKept = 8;
    constexpr int syscallStacksKept = 8;
    constexpr int syscallNumbersKept = 8;

    // The return addresses of one event's call stack; those before first are the probe's own.
    struct RecordedStack
    {
        // Index of the first frame that belongs to the measured code; recordStack sets it to 2, or
        // to the interrupted instruction's frame on a system call.
        int first;
        // Number of valid entries in frames, as returned by backtrace, so never more than
        // framesKept.
        int depth;
        void* frames[framesKept];
    };

    struct ThreadState
    {
        // Set only between beginMeasuring and endMeasuring, and only on the thread that called
        // them.
        bool measuring;
        bool recordingStack; // what the unwinder does meanwhile is the probe's own, not the region's
        bool unwinderLoaded;
        long long allocations;
        long long frees;
        long long locks;
        long long syscalls;
        // Numbers of the first syscallNumbersKept system calls, in the order they were made.
        int syscallNumbers[syscallNumbersKept];
        RecordedStack lockStacks[lockStacksKept];
        RecordedStack allocationStacks[allocationStacksKept];
        RecordedStack freeStacks[freeStacksKept];
        RecordedStack syscallStacks[syscallStacksKept];
    };

    // A thread_local of a type with no constructor is zero-initialised without a TLS init
    // function, so every thread starts with all flags false and all counts zero.
    thread_local ThreadState state;

    // Events raised by recordStack's own backtrace call are neither counted nor recorded, which
    // also keeps recordStack from re-entering itself through malloc or a lock wrapper.
    inline bool measuringHere() noexcept { return state.measuring && ! state.recordingStack; }

    // Records the stack of the event that the caller, a wrapper of the probe, is counting. On a
    // system call, the stack starts at the interrupted instruction instead, past the signal handler.
    [[gnu::noinline]] void recordStack (RecordedStack& stack, const void* interruptedAt = nullptr) noexcept
    {
        // The signal fences keep the compiler from moving the flag changes across the backtrace
        // call, so a SIGSYS handler that runs on this thread during backtrace sees the flag set.
        state.recordingStack = true;
        std::atomic_signal_fence (std::memory_order_seq_cst);

        // noinline keeps this function as a frame of its own, so the frames[1] and frames[2] that
        // follow are where they are expected to be.
        stack.depth = backtrace (stack.frames, framesKept);

        // frames[0] lies in this function and frames[1] in the wrapper that called it.
        stack.first = std::min (2, stack.depth);

        // When the interrupted address turns up in the stack, everything above it (the handler and
        // the signal frame) is dropped; when it does not, first stays at 2.
        for (int i = 0; interruptedAt != nullptr && i < stack.depth; ++i)
        {
            if (stack.frames[i] == interruptedAt)
            {
                stack.first = i;
                break;
            }
        }

        std::atomic_signal_fence (std::memory_order_seq_cst);
        state.recordingStack = false;
    }

    inline void countAllocation() noexcept
    {
        if (! measuringHere())
            return;

        // Only the first allocationStacksKept events keep a stack. With 10 allocations, stacks 0
        // to 7 are kept and the count ends at 10.
        if (state.allocations < allocationStacksKept)
            recordStack (state.allocationStacks[state.allocations]);

        ++state.allocations;
    }

    inline void countFree (void* pointer) noexcept
    {
        // free(nullptr) frees nothing and so is not counted.
        if (pointer == nullptr || ! measuringHere())
            return;

        if (state.frees < freeStacksKept)
            recordStack (state.freeStacks[state.frees]);

        ++state.frees;
    }

    inline void countLock() noexcept
    {
        if (! measuringHere())
            return;

        if (state.locks < lockStacksKept)
            recordStack (state.lockStacks[state.locks]);

        ++state.locks;
    }

    // glibc's backtrace() loads the unwinder (libgcc_s) on its first call, with allocations, locks and
    // system calls that must not land in a measurement.
    void loadUnwinder() noexcept
    {
        // This runs at most once per thread; later beginMeasuring calls find the unwinder already
        // loaded.
        if (state.unwinderLoaded)
            return;

        void* frames[2];
        // The flag keeps the unwinder's loading out of the counts even if a measurement is somehow
        // under way.
        state.recordingStack = true;
        backtrace (frames, 2);
        state.recordingStack = false;
        state.unwinderLoaded = true;
    }

    // Turns one recorded stack into named frames, innermost first. One address may stand for
    // several frames, such as inlined calls, and all of them are inserted in order.
    std::vector<rtprobe::Frame> framesOf (const RecordedStack& stack,
                                          const std::map<const void*, std::vector<rtprobe::Frame>>& named)
    {
        std::vector<rtprobe::Frame> frames;

        for (int i = stack.first; i < stack.depth; ++i)
        {
            const auto found = named.find (stack.frames[i]);

            // An address that could not be named still stands between its callers and the event.
            if (found == named.end() || found->second.empty())
                frames.push_back ({ "??", {} });
            else
                frames.insert (frames.end(), found->second.begin(), found->second.end());
        }

        return frames;
    }

    constexpr size_t sitesKept = 8;

    // Keeps at most sitesKept distinct sites, in the order they first arrive; duplicates and any
    // past the cap are dropped.
    void addSite (std::vector<std::string>& sites, std::string site)
    {
        if (sites.size() < sitesKept && std::find (sites.begin(), sites.end(), site) == sites.end())
            sites.push_back (std::move (site));
    }

    // Names the recorded stacks and tells the locks beyond JUCE's own from the rest.
    void attribute (rtprobe::Counts& counts)
    {
        using rtprobe::SiteOf;

        // Only this many stacks were recorded. For example, 70 lock acquisitions leave 64 kept
        // stacks and 6 unrecorded ones.
        const auto lockStacks = (int) std::min<long long> (counts.locks, lockStacksKept);
        const auto allocationStacks = (int) std::min<long long> (counts.allocations, allocationStacksKept);
        const auto freeStacks = (int) std::min<long long> (counts.frees, freeStacksKept);
        const auto syscallStacks = (int) std::min<long long> (counts.syscalls, syscallStacksKept);

        // Returning here skips the resolver altogether when no events happened.
        if (lockStacks + allocationStacks + freeStacks + syscallStacks == 0)
            return;

        std::vector<const void*> addresses;

        const auto collect = [&addresses] (const RecordedStack* stacks, int count)
        {
            for (int s = 0; s < count; ++s)
                addresses.insert (addresses.end(), stacks[s].frames + stacks[s].first, stacks[s].frames + stacks[s].depth);
        };

        // Every address of every kept stack is gathered first, so the resolver is asked once for
        // all of them.
        collect (state.lockStacks, lockStacks);
        collect (state.allocationStacks, allocationStacks);
        collect (state.freeStacks, freeStacks);
        collect (state.syscallStacks, syscallStacks);

        const auto named = rtprobe::CallStackResolver::instance().resolve (addresses);

        for (int s = 0; s < lockStacks; ++s)
        {
            const auto frames = framesOf (state.lockStacks[s], named);

            if (! rtprobe::isJucesOwnLock (frames))
            {
                ++counts.locksBeyondJuce;
                addSite (counts.lockSitesBeyondJuce, rtprobe::describeCallSite (frames, SiteOf::lock));
            }
        }

        // Whoever took them, they cannot be shown to be JUCE's own.
        if (const auto unrecorded = counts.locks - lockStacks; unrecorded > 0)
        {
            // With 70 locks, 64 kept stacks and 5 of those not JUCE's own, this adds 5 plus 6,
            // making 11 beyond JUCE's own.
            counts.locksBeyondJuce += unrecorded;
            addSite (counts.lockSitesBeyondJuce, std::to_string (unrecorded) + " more, whose call stacks were not kept");
        }

        // Allocations, frees and system calls are listed without any filtering; only locks are
        // split between JUCE's own and the rest.
        for (int s = 0; s < allocationStacks; ++s)
            addSite (counts.allocationSites, rtprobe::describeCallSite (framesOf (state.allocationStacks[s], named), SiteOf::allocation));

        for (int s = 0; s < freeStacks; ++s)
            addSite (counts.freeSites, rtprobe::describeCallSite (framesOf (state.freeStacks[s], named), SiteOf::free));

        for (int s = 0; s < syscallStacks; ++s)
            addSite (counts.syscallSites, rtprobe::describeCallSite (framesOf (state.syscallStacks[s], named), SiteOf::systemCall));
    }
}

namespace rtprobe
{
    void beginMeasuring() noexcept
    {
        // The unwinder is loaded before measuring starts, so its first-call allocations, locks and
        // system calls never land in a count.
        loadUnwinder();

        // The kept stacks are not cleared, because the counters alone decide which of them
        // attribute reads.
        state.allocations = 0;
        state.frees = 0;
        state.locks = 0;
        state.syscalls = 0;
        // Zeroing the numbers means that unused slots copied out by endMeasuring read as 0.
        std::fill (std::begin (state.syscallNumbers), std::end (state.syscallNumbers), 0);

        // The fences make sure the resets happen before measuring turns on, as seen by a wrapper
        // or signal handler on this thread.
        std::atomic_signal_fence (std::memory_order_seq_cst);
        state.measuring = true;
        std::atomic_signal_fence (std::memory_order_seq_cst);
    }

    Counts endMeasuring()
    {
        std::atomic_signal_fence (std::memory_order_seq_cst);
        // Measuring turns off before anything is copied, so the work of attribute, with its
        // vectors, strings and resolver call, is not counted in the result.
        state.measuring = false;
        std::atomic_signal_fence (std::memory_order_seq_cst);

        Counts counts;
        counts.allocations = state.allocations;
        counts.frees = state.frees;
        counts.locks = state.locks;
        counts.syscalls = state.syscalls;

        for (size_t i = 0; i < counts.syscallNumbers.size(); ++i)
            counts.syscallNumbers[i] = state.syscallNumbers[i];

        // Call-stack naming happens here on the measuring thread, after the counts are final.
        attribute (counts);
        return counts;
    }

    Counts& Counts::operator+= (const Counts& other)
    {
        const auto kept = (long long) syscallNumbers.size();

        // Appends other's numbers after the ones already kept, while there is room. With 8 slots,
        // 6 calls here and 5 in other, only other's first two numbers go into slots 6 and 7.
        for (long long i = 0; i < other.syscalls && i < kept && syscalls + i < kept; ++i)
            syscallNumbers[(size_t) (syscalls + i)] = other.syscallNumbers[(size_t) i];

        allocations += other.allocations;
        frees += other.frees;
        locks += other.locks;
        locksBeyondJuce += other.locksBeyondJuce;
        // The counts add up in full; only the kept numbers and the sites are capped.
        syscalls += other.syscalls;

        // Sites merge through addSite, so the combined lists stay distinct and within sitesKept.
        for (const auto& site : other.lockSitesBeyondJuce)
            addSite (lockSitesBeyondJuce, site);

        for (const auto& site : other.allocationSites)
            addSite (allocationSites, site);

        for (const auto& site : other.freeSites)
            addSite (freeSites, site);

        for (const auto& site : other.syscallSites)
            addSite (syscallSites, site);

        return *this;
    }

    std::string Counts::describe() const
    {
        auto text = std::to_string (allocations) + " allocations, " + std::to_string (frees) + " frees, "
                  + std::to_string (locks) + " lock acquisitions (" + std::to_string (locksBeyondJuce) + " beyond JUCE's own), "
                  + std::to_string (syscalls) + " system calls";

        if (syscalls > 0)
        {
            text += " (numbers:";

            // Prints only the numbers that were kept: with 12 system calls and 8 slots, only the
            // first 8 appear.
            for (long long i = 0; i < syscalls && i < (long long) syscallNumbers.size(); ++i)
                text += " " + std::to_string (syscallNumbers[(size_t) i]);

            text += ")";
        }

        // Each site goes on its own indented line, labelled with its kind.
        const auto list = [&text] (const char* what, const std::vector<std::string>& sites)
        {
            for (const auto& site : sites)
                text += std::string ("\n  ") + what + ": " + site;
        };

        list ("lock beyond JUCE's own", lockSitesBeyondJuce);
        list ("allocation", allocationSites);
        list ("free", freeSites);
        list ("system call", syscallSites);
        return text;
    }
}

//==============================================================================
// The malloc family. glibc lets a program replace it as a whole; the replacements hand every call
// on to glibc's own allocator, so memory from either side may be freed by the other.
extern "C"
{
    // glibc's own exported entry points of its allocator, which the replacements call so that they
    // do not call themselves.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void* __libc_valloc (size_t);
    void* __libc_pvalloc (size_t);
    void __libc_free (void*);

    void* malloc (size_t size) noexcept
    {
        // Counting happens before the call, so a failed allocation is counted too.
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size) noexcept
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, size_t size) noexcept
    {
        // realloc is counted as an allocation, whatever the pointer and size.
        countAllocation();
        return __libc_realloc (pointer, size);
    }

    void* reallocarray (void* pointer, size_t count, size_t size) noexcept
    {
        size_t total = 0;

        // The product is checked before realloc is called. For example, a count of 2^33 and a size
        // of 2^32 overflow 64 bits, so the call fails with ENOMEM and nothing is counted.
        // Otherwise the call is counted through realloc.
        if (__builtin_mul_overflow (count, size, &total))
        {
            errno = ENOMEM;
            return nullptr;
        }

        return realloc (pointer, total);
    }

    void* memalign (size_t alignment, size_t size) noexcept
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size) noexcept
    {
        countAllocation();
        // aligned_alloc goes through glibc's memalign as well.
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size) noexcept
    {
        countAllocation();

        // The alignment must be a power of two and a multiple of sizeof(void*). On x86-64, 24
        // fails the power-of-two test and 4 fails the multiple test. An alignment of 0 passes
        // both, since 0 & ~0 is 0, so it is rejected on its own.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
            return EINVAL;

        auto* pointer = __libc_memalign (alignment, size);

        // A null result for size 0 counts as success, and nullptr is stored in result.
        if (pointer == nullptr && size != 0)
            return ENOMEM;

        *result = pointer;
        return 0;
    }

    void* valloc (size_t size) noexcept
    {
        countAllocation();
        return __libc_valloc (size);
    }

    void* pvalloc (size_t size) noexcept
    {
        countAllocation();
        return __libc_pvalloc (size);
    }

    void free (void* pointer) noexcept
    {
        // Counted before the memory is handed back to glibc.
        countFree (pointer);
        __libc_free (pointer);
    }
}

//==============================================================================
// Lock entry points. Each wrapper counts, then calls the next definition of the same name, glibc's.
namespace
{
    template <typename Fn>
    Fn nextDefinition (Fn& cache, const char* name) noexcept
    {
        // A benign race: every thread that finds the cache empty stores the same address.
        auto fn = __atomic_load_n (&cache, __ATOMIC_ACQUIRE);

        if (fn == nullptr)
        {
            // RTLD_NEXT finds the next definition after this object in the lookup order, so the
            // wrapper never finds itself.
            fn = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
            __atomic_store_n (&cache, fn, __ATOMIC_RELEASE);
        }

        return fn;
    }

    // Resolves every wrapped name up front, before any thread measures, so that a measured call
    // never runs the dynamic linker's lookup.
    struct
    {
        // One cached address per wrapped function, each filled by resolveLockFunctions or by the
        // first wrapper call that finds it empty.
        int (*mutexLock) (pthread_mutex_t*);
        int (*mutexTryLock) (pthread_mutex_t*);
        int (*mutexTimedLock) (pthread_mutex_t*, const timespec*);
        int (*mutexClockLock) (pthread_mutex_t*, clockid_t, const timespec*);
        int (*rwRead) (pthread_rwlock_t*);
        int (*rwWrite) (pthread_rwlock_t*);
        int (*rwTryRead) (pthread_rwlock_t*);
        int (*rwTryWrite) (pthread_rwlock_t*);
        int (*rwTimedRead) (pthread_rwlock_t*, const timespec*);
        int (*rwTimedWrite) (pthread_rwlock_t*, const timespec*);
        int (*rwClockRead) (pthread_rwlock_t*, clockid_t, const timespec*);
        int (*rwClockWrite) (pthread_rwlock_t*, clockid_t, const timespec*);
        int (*spinLock) (pthread_spinlock_t*);
        int (*spinTryLock) (pthread_spinlock_t*);
        int (*condWait) (pthread_cond_t*, pthread_mutex_t*);
        int (*condTimedWait) (pthread_cond_t*, pthread_mutex_t*, const timespec*);
        int (*condClockWait) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
        int (*semWait) (sem_t*);
        int (*semTryWait) (sem_t*);
        int (*semTimedWait) (sem_t*, const timespec*);
        int (*semClockWait) (sem_t*, clockid_t, const timespec*);
    } next;

    // Runs when the object is loaded. A wrapper that is called before this still resolves its
    // target through nextDefinition.
    [[gnu::constructor]] void resolveLockFunctions()
    {
        nextDefinition (next.mutexLock, "pthread_mutex_lock");
        nextDefinition (next.mutexTryLock, "pthread_mutex_trylock");
        nextDefinition (next.mutexTimedLock, "pthread_mutex_timedlock");
        nextDefinition (next.mutexClockLock, "pthread_mutex_clocklock");
        nextDefinition (next.rwRead, "pthread_rwlock_rdlock");
        nextDefinition (next.rwWrite, "pthread_rwlock_wrlock");
        nextDefinition (next.rwTryRead, "pthread_rwlock_tryrdlock");
        nextDefinition (next.rwTryWrite, "pthread_rwlock_trywrlock");
        nextDefinition (next.rwTimedRead, "pthread_rwlock_timedrdlock");
        nextDefinition (next.rwTimedWrite, "pthread_rwlock_timedwrlock");
        nextDefinition (next.rwClockRead, "pthread_rwlock_clockrdlock");
        nextDefinition (next.rwClockWrite, "pthread_rwlock_clockwrlock");
        nextDefinition (next.spinLock, "pthread_spin_lock");
        nextDefinition (next.spinTryLock, "pthread_spin_trylock");
        nextDefinition (next.condWait, "pthread_cond_wait");
        nextDefinition (next.condTimedWait, "pthread_cond_timedwait");
        nextDefinition (next.condClockWait, "pthread_cond_clockwait");
        nextDefinition (next.semWait, "sem_wait");
        nextDefinition (next.semTryWait, "sem_trywait");
        nextDefinition (next.semTimedWait, "sem_timedwait");
        nextDefinition (next.semClockWait, "sem_clockwait");
    }
}

// Counts the acquisition before forwarding, so a try-lock or timed lock that fails is counted as
// well, and the callee's result is returned unchanged.
#define RTPROBE_FORWARD(member, name, ...) \
    countLock();                          \
    return nextDefinition (next.member, name) (__VA_ARGS__)

extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* m) noexcept { RTPROBE_FORWARD (mutexLock, "pthread_mutex_lock", m); }
    int pthread_mutex_trylock (pthread_mutex_t* m) noexcept { RTPROBE_FORWARD (mutexTryLock, "pthread_mutex_trylock", m); }
    int pthread_mutex_timedlock (pthread_mutex_t* m, const timespec* t) noexcept { RTPROBE_FORWARD (mutexTimedLock, "pthread_mutex_timedlock", m, t); }
    int pthread_mutex_clocklock (pthread_mutex_t* m, clockid_t c, const timespec* t) noexcept { RTPROBE_FORWARD (mutexClockLock, "pthread_mutex_clocklock", m, c, t); }

    int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept { RTPROBE_FORWARD (rwRead, "pthread_rwlock_rdlock", l); }
    int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept { RTPROBE_FORWARD (rwWrite, "pthread_rwlock_wrlock", l); }
    int pthread_rwlock_tryrdlock (pthread_rwlock_t* l) noexcept { RTPROBE_FORWARD (rwTryRead, "pthread_rwlock_tryrdlock", l); }
    int pthread_rwlock_trywrlock (pthread_rwlock_t* l) noexcept { RTPROBE_FORWARD (rwTryWrite, "pthread_rwlock_trywrlock", l); }
    int pthread_rwlock_timedrdlock (pthread_rwlock_t* l, const timespec* t) noexcept { RTPROBE_FORWARD (rwTimedRead, "pthread_rwlock_timedrdlock", l, t); }
    int pthread_rwlock_timedwrlock (pthread_rwlock_t* l, const timespec* t) noexcept { RTPROBE_FORWARD (rwTimedWrite, "pthread_rwlock_timedwrlock", l, t); }
    int pthread_rwlock_clockrdlock (pthread_rwlock_t* l, clockid_t c, const timespec* t) noexcept { RTPROBE_FORWARD (rwClockRead, "pthread_rwlock_clockrdlock", l, c, t); }
    int pthread_rwlock_clockwrlock (pthread_rwlock_t* l, clockid_t c, const timespec* t) noexcept { RTPROBE_FORWARD (rwClockWrite, "pthread_rwlock_clockwrlock", l, c, t); }

    int pthread_spin_lock (pthread_spinlock_t* l) noexcept { RTPROBE_FORWARD (spinLock, "pthread_spin_lock", l); }
    int pthread_spin_trylock (pthread_spinlock_t* l) noexcept { RTPROBE_FORWARD (spinTryLock, "pthread_spin_trylock", l); }

    // Waiting on a condition variable or a semaphore is counted as a lock acquisition.
    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m) { RTPROBE_FORWARD (condWait, "pthread_cond_wait", c, m); }
    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) { RTPROBE_FORWARD (condTimedWait, "pthread_cond_timedwait", c, m, t); }
    int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t k, const timespec* t) { RTPROBE_FORWARD (condClockWait, "pthread_cond_clockwait", c, m, k, t); }

    int sem_wait (sem_t* s) { RTPROBE_FORWARD (semWait, "sem_wait", s); }
    int sem_trywait (sem_t* s) noexcept { RTPROBE_FORWARD (semTryWait, "sem_trywait", s); }
    int sem_timedwait (sem_t* s, const timespec* t) { RTPROBE_FORWARD (semTimedWait, "sem_timedwait", s, t); }
    int sem_clockwait (sem_t* s, clockid_t c, const timespec* t) { RTPROBE_FORWARD (semClockWait, "sem_clockwait", s, c, t); }
}

#undef RTPROBE_FORWARD

//==============================================================================
// System calls.
#if defined(__x86_64__)

// The one place on a measured thread from which a system call goes through unhindered: the SIGSYS
// handler makes every trapped call again from here. The filter recognises it by the address just
// after its syscall instruction.
extern "C" long rtprobe_syscall (long number, long a0, long a1, long a2, long a3, long a4, long a5);
// The address right after the syscall instruction, which is where the instruction pointer stands
// when the kernel checks a call made from the trampoline.
extern "C" const char rtprobe_syscall_return[];

// The arguments arrive in the C order (rdi, rsi, rdx, rcx, r8, r9, then the stack) and are moved
// into the kernel's order: the number in rax, then rdi, rsi, rdx, r10, r8 and r9. The seventh
// argument sits at 8(%rsp), just above the return address. The kernel's result comes back in rax.
asm (R"(
    .text
    .globl rtprobe_syscall
    .type rtprobe_syscall, @function
rtprobe_syscall:
    endbr64
    movq %rdi, %rax
    movq %rsi, %rdi
    movq %rdx, %rsi
    movq %rcx, %rdx
    movq %r8, %r10
    movq %r9, %r8
    movq 8(%rsp), %r9
    syscall
    .globl rtprobe_syscall_return
rtprobe_syscall_return:
    ret
    .size rtprobe_syscall, .-rtprobe_syscall
)");

namespace
{
    void recordSyscall (int number, const void* interruptedAt) noexcept
    {
        if (! measuringHere())
            return;

        // The number and the stack have caps of their own; only the counter has none.
        if (state.syscalls < syscallNumbersKept)
            state.syscallNumbers[state.syscalls] = number;

        if (state.syscalls < syscallStacksKept)
            recordStack (state.syscallStacks[state.syscalls], interruptedAt);

        ++state.syscalls;
    }

    // A signal mask change made from inside the handler would be undone when the handler returns, so
    // it is applied to the mask that the return restores. SIGSYS itself stays deliverable: the kernel
    // ends a process whose trap signal is blocked.
    long emulateSignalMask (ucontext_t& context, long how, const uint64_t* newMask, uint64_t* oldMask, long maskSize)
    {
        // Only a 64-bit mask is handled; any other size fails as the kernel would, with a negative
        // errno.
        if (maskSize != (long) sizeof (uint64_t))
            return -EINVAL;

        uint64_t current = 0;
        // uc_sigmask is the mask that the signal return will restore, so a change written here
        // takes effect for the interrupted code once the handler returns.
        std::memcpy (&current, &context.uc_sigmask, sizeof (current));

        if (oldMask != nullptr)
            *oldMask = current;

        if (newMask != nullptr)
        {
            switch (how)
            {
                case SIG_BLOCK:   current |= *newMask; break;
                case SIG_UNBLOCK: current &= ~*newMask; break;
                case SIG_SETMASK: current = *newMask; break;
                default:          return -EINVAL;
            }

            // Signal n is bit n - 1. SIGKILL and SIGSTOP cannot be blocked, and SIGSYS is kept
            // unblocked so that later trapped calls can still be delivered. A SIG_SETMASK of all
            // ones ends up with these three bits clear.
            current &= ~((uint64_t { 1 } << (SIGKILL - 1)) | (uint64_t { 1 } << (SIGSTOP - 1)) | (uint64_t { 1 } << (SIGSYS - 1)));
            std::memcpy (&context.uc_sigmask, &current, sizeof (current));
        }

        return 0;
    }

    void onTrappedSyscall (int, siginfo_t* info, void* contextPointer)
    {
        auto& context = *static_cast<ucontext_t*> (contextPointer);
        auto& registers = context.uc_mcontext.gregs;
        // si_syscall holds the number of the trapped call; registers still hold its arguments as
        // the interrupted code set them.
        const auto number = info->si_syscall;

        // The call is recorded before it is checked, so a call that fails below is still counted.
        // RIP points just past the interrupted syscall instruction, and recordStack uses it to
        // start the stack there.
        recordSyscall (number, reinterpret_cast<const void*> (registers[REG_RIP]));

        // Calls from another ABI, such as 32-bit ones, are refused with ENOSYS and are not made
        // again.
        if (info->si_arch != AUDIT_ARCH_X86_64)
        {
            // Writing rax in the context sets the return value that the interrupted code sees once
            // the signal return restores the registers.
            registers[REG_RAX] = -ENOSYS;
            return;
        }

        // This call is emulated rather than made again, since a mask set from inside the handler
        // would be replaced when the handler returns.
        if (number == SYS_rt_sigprocmask)
        {
            registers[REG_RAX] = emulateSignalMask (context,
                                                    registers[REG_RDI],
                                                    reinterpret_cast<const uint64_t*> (registers[REG_RSI]),
                                                    reinterpret_cast<uint64_t*> (registers[REG_RDX]),
                                                    registers[REG_R10]);
            return;
        }

        // Made again through the trampoline, which the filter lets through. On x86-64 the fourth
        // argument is in r10, not rcx.
        registers[REG_RAX] = rtprobe_syscall (number,
                                              registers[REG_RDI], registers[REG_RSI], registers[REG_RDX],
                                              registers[REG_R10], registers[REG_R8], registers[REG_R9]);
    }

    // Traps every system call of the calling thread except those made from the trampoline, and the
    // signal return and thread exits, which cannot be made again from inside a handler.
    bool installSyscallTrap (std::string& error)
    {
        struct sigaction action {};
        action.sa_sigaction = onTrappedSyscall;
        // sa_mask is empty and SA_NODEFER is not set, so only SIGSYS itself is blocked while the
        // handler runs.
        action.sa_flags = SA_SIGINFO;
        sigemptyset (&action.sa_mask);

        if (sigaction (SIGSYS, &action, nullptr) != 0)
        {
            error = "sigaction(SIGSYS) failed: " + std::string (std::strerror (errno));
            return false;
        }

        sigset_t sys;
        sigemptyset (&sys);
        sigaddset (&sys, SIGSYS);
        // A blocked SIGSYS at trap time would end the process, so it is unblocked on this thread
        // first.
        pthread_sigmask (SIG_UNBLOCK, &sys, nullptr);

        const auto site = reinterpret_cast<uint64_t> (rtprobe_syscall_return);
        // BPF loads only 32 bits at a time, so the 64-bit trampoline address is compared as two
        // halves, the low half first because x86-64 is little-endian.
        const auto siteLow = (uint32_t) (site & 0xffffffffu);
        const auto siteHigh = (uint32_t) (site >> 32);

        constexpr auto nrOffset = (uint32_t) offsetof (seccomp_data, nr);
        constexpr auto archOffset = (uint32_t) offsetof (seccomp_data, arch);
        constexpr auto ipLowOffset = (uint32_t) offsetof (seccomp_data, instruction_pointer);
        constexpr auto ipHighOffset = ipLowOffset + 4;

        // A wrong architecture jumps from 1 to 11 and traps. rt_sigreturn, exit and exit_group
        // jump to 10 and are allowed. Any other call is allowed only when both halves of the
        // instruction pointer match the trampoline, and is trapped at 11 otherwise.
        sock_filter program[] = {
            /*  0 */ BPF_STMT (BPF_LD | BPF_W | BPF_ABS, archOffset),
            /*  1 */ BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 9),
            /*  2 */ BPF_STMT (BPF_LD | BPF_W | BPF_ABS, nrOffset),
            /*  3 */ BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 6, 0),
            /*  4 */ BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_exit, 5, 0),
            /*  5 */ BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 4, 0),
            /*  6 */ BPF_STMT (BPF_LD | BPF_W | BPF_ABS, ipLowOffset),
            /*  7 */ BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, siteLow, 0, 3),
            /*  8 */ BPF_STMT (BPF_LD | BPF_W | BPF_ABS, ipHighOffset),
            /*  9 */ BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, siteHigh, 0, 1),
            /* 10 */ BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            /* 11 */ BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        };

        sock_fprog filter {};
        filter.len = (unsigned short) (sizeof (program) / sizeof (program[0]));
        filter.filter = program;

        // An unprivileged thread may install a seccomp filter only once no_new_privs is set.
        if (prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        {
            error = "prctl(PR_SET_NO_NEW_PRIVS) failed: " + std::string (std::strerror (errno));
            return false;
        }

        // Without SECCOMP_FILTER_FLAG_TSYNC the filter binds this thread alone.
        if (syscall (SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0)
        {
            error = "seccomp(SECCOMP_SET_MODE_FILTER) failed: " + std::string (std::strerror (errno));
            return false;
        }

        return true;
    }
}

#else

namespace
{
    bool installSyscallTrap (std::string& error)
    {
        // On other architectures no trap is installed, and the error tells why.
        error = "the system-call trap is written for x86-64 only";
        return false;
    }
}

#endif

//==============================================================================
namespace rtprobe
{
    MeasuredThread::MeasuredThread()
        : thread ([this] { threadMain(); })
    {
        // Spins until threadMain has tried to install the trap, so trapInstalled and installError
        // are settled when the constructor returns.
        while (! started.load())
            std::this_thread::yield();
    }

    MeasuredThread::~MeasuredThread()
    {
        {
            // quitting is set under the mutex, so the wait in threadMain cannot miss it between
            // its check and going to sleep.
            const std::lock_guard<std::mutex> lock (mutex);
            quitting = true;
        }

        wake.notify_one();
        thread.join();
    }

    void MeasuredThread::run (std::function<void()> job, const std::function<void()>& whileWaiting)
    {
        // jobDone is reset before the job is handed over, so a true left from the previous job
        // cannot end the wait early.
        jobDone.store (false);

        {
            const std::lock_guard<std::mutex> lock (mutex);
            pending = std::move (job);
        }

        wake.notify_one();

        // The caller polls rather than blocks, running whileWaiting on each pass, or yielding when
        // none is given.
        while (! jobDone.load())
        {
            if (whileWaiting)
                whileWaiting();
            else
                std::this_thread::yield();
        }
    }

    void MeasuredThread::threadMain()
    {
        // The resolver's helper thread starts the processes that name call stacks, which could not run
        // under the filter that a thread started from here inherits: so it starts before the filter.
        CallStackResolver::instance();

        // The trap is installed once, before any job runs, and stays on this thread for the rest
        // of its life.
        trapInstalled = installSyscallTrap (installError);
        started.store (true);

        for (;;)
        {
            std::function<void()> job;

            {
                std::unique_lock<std::mutex> lock (mutex);
                wake.wait (lock, [this] { return quitting || pending != nullptr; });

                // A pending job still runs even when quitting is set; the thread returns only when
                // it wakes with nothing pending.
                if (pending == nullptr)
                    return;

                job = std::move (pending);
                pending = nullptr;
            }

            job();
            // The job and its captures are destroyed on this thread before jobDone is set, so run
            // does not return until that destruction is done.
            job = nullptr;
            jobDone.store (true);
        }
    }
}
