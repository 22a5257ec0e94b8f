#include "TestHost.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>

namespace
{
    std::atomic<int> expectingAssertions { 0 };
    std::atomic<int> failedAssertions { 0 };

    // JUCE logs every failed jassert, its own and the plug-in's (test builds keep them active, see
    // TANDRELLE_ASSERTIONS): each one fails the test that reached it, on whatever thread, unless the test
    // expects it.
    class AssertionsFailTests : public juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            std::cerr << message << std::endl;

            if (! message.startsWith ("JUCE Assertion failure"))
                return;

            ++failedAssertions;

            if (testhost::ExpectedAssertions::active() == 0)
                ADD_FAILURE() << message << " (an assertion of JUCE's or the plug-in's failed)";
        }
    };
}

testhost::ExpectedAssertions::ExpectedAssertions() : loggedBefore (failedAssertions.load()) { ++expectingAssertions; }
testhost::ExpectedAssertions::~ExpectedAssertions() { --expectingAssertions; }
int testhost::ExpectedAssertions::logged() const noexcept { return failedAssertions.load() - loggedBefore; }
int testhost::ExpectedAssertions::active() noexcept { return expectingAssertions.load(); }

// The main thread becomes JUCE's message thread, as the host's main thread does for a plug-in.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    AssertionsFailTests logger;
    juce::Logger::setCurrentLogger (&logger);
    const auto result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger (nullptr);
    return result;
}
