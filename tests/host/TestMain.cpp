#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#if defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define TANDRELLE_TSAN 1
 #endif
#endif

#if defined(__SANITIZE_THREAD__) || defined(TANDRELLE_TSAN)
// The exclusive-mute exchange writes one mute parameter from inside the framework's listener lock of
// the other, in both directions, so ThreadSanitizer's lock graph has a cycle. It cannot close into a
// deadlock: a thread only blocks on the second parameter's lock while it owns the instance's exchange
// lock, which other threads only ever try-lock (see LocalProcessor::applyExclusiveMute; the racing
// mutes test shows it).
extern "C" const char* __tsan_default_suppressions()
{
    return "deadlock:LocalProcessor::applyExclusiveMute\n";
}
#endif

// The main thread becomes JUCE's message thread, as the host's main thread does for a plug-in.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
