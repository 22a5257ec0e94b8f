#pragma once

#include <juce_core/juce_core.h>

// A new instance's identity: a random uuid in its 36-character text form, and a creation time stamp,
// the clock's milliseconds since 1970 and at least one more than the last one handed out in this
// process.
juce::String makeRandomUuid();
long long nextCreationTimeStamp();
