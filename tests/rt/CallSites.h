#pragma once

#include "CallStackResolver.h"

#include <string>
#include <vector>

// What a resolved call stack (innermost frame first, inlined functions expanded) says about the event
// that recorded it: who took a lock, and where an allocation or a system call was made.
namespace rtprobe
{
    // The frame that took the lock: the innermost one that is neither a lock primitive nor a lock
    // wrapper (pthread and semaphore calls, the standard library's mutexes, guards and condition
    // variables, JUCE's CriticalSection and its scoped locks); nullptr if there is none.
    const Frame* frameThatTookTheLock (const std::vector<Frame>& stack);

    // Whether the lock is one that JUCE itself takes, uncontended, in every plug-in whose parameters
    // are written on the render thread: the listener locks of a parameter write (the parameter's own,
    // the processor's and the parameter tree's adapter's) and the callback lock that a wrapper holds
    // around the block. A lock that any other function takes, JUCE's functions included, is not.
    bool isJucesOwnLock (const std::vector<Frame>& stack);

    enum class SiteOf { lock, allocation, free, systemCall };

    // The deciding frame and a few of its callers, for a failure message: the frame that took the
    // lock, the first one past the allocator (for an allocation or a free), the one that made the system call.
    std::string describeCallSite (const std::vector<Frame>& stack, SiteOf event);
}
