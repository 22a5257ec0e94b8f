#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The main thread becomes JUCE's message thread, as the host's main thread does for a plug-in.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
