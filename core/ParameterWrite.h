#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// How the program's own code changes one of its host parameters (a mute written by the exclusive-mute
// rule, a gain copied from the registry, the Swap button): in the parameter's own units, with the host
// notified and the parameter's listeners run synchronously on this thread, and only when the value
// differs from the parameter's current one.
//
// The parameter object is set directly rather than through the tree's ValueTree: that tree is not
// safe to write from the threads these changes run on, and its copy of a value can lag behind the
// parameter (it is refreshed by a timer), which would make a write that should change the parameter
// look like a repeat of the current value. For the same reason the parameter's own value decides,
// not the tree's raw value: the exclusive-mute rule sets a mute before its listeners hear of it.
// Answers whether it wrote.
inline bool writeParameter (juce::RangedAudioParameter& parameter, double value)
{
    const auto normalised = parameter.convertTo0to1 ((float) value);

    if (normalised == parameter.getValue())
        return false;

    parameter.setValueNotifyingHost (normalised);
    return true;
}

inline void writeParameter (juce::AudioProcessorValueTreeState& tree, juce::StringRef parameterID, double value)
{
    if (auto* parameter = tree.getParameter (parameterID))
        writeParameter (*parameter, value);
}
