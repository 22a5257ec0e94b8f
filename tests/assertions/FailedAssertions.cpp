/*
 * Counts JUCE's failed assertions in process-wide atomics and turns each one into a test failure
 * while tests run and no ExpectedAssertions object is alive. Each ExpectedAssertions adds one to a
 * live count, so nested ones work. It also records the failure total when it is made, from which
 * logged() takes the difference.
 */
#include "FailedAssertions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>

namespace
{
    std::atomic<bool> testsRunning { false };
    std::atomic<int> expectingAssertions { 0 };
    std::atomic<int> failedAssertions { 0 };
}

namespace failedassertions
{
    ExpectedAssertions::ExpectedAssertions() : loggedBefore (failedAssertions.load()) { ++expectingAssertions; }
    ExpectedAssertions::~ExpectedAssertions() { --expectingAssertions; }
    int ExpectedAssertions::logged() const noexcept { return failedAssertions.load() - loggedBefore; }
    int ExpectedAssertions::active() noexcept { return expectingAssertions.load(); }

    void logged (const std::string& message, const char* whoseAssertion)
    {
        std::cerr << message << std::endl;

        // Only messages that begin with JUCE's assertion prefix are counted; rfind from position 0
        // tests just the prefix, and any other message is only printed.
        if (message.rfind ("JUCE Assertion failure", 0) != 0)
            return;

        ++failedAssertions;

        if (testsRunning && ExpectedAssertions::active() == 0)
            ADD_FAILURE() << message << " (" << whoseAssertion << " failed)";
    }

    void testsRun (bool running) noexcept
    {
        testsRunning = running;
    }
}
