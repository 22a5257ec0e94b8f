#include "TestHost.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace
{
    class AssertionsFailTests : public juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            failedassertions::logged (message.toStdString(), "an assertion of JUCE's or the plug-in's");
        }
    };
}

// The main thread becomes JUCE's message thread, as the host's main thread does for a plug-in.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    AssertionsFailTests logger;
    juce::Logger::setCurrentLogger (&logger);
    failedassertions::testsRun (true);
    const auto result = RUN_ALL_TESTS();
    failedassertions::testsRun (false);
    juce::Logger::setCurrentLogger (nullptr);
    return result;
}
