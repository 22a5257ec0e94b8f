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
// look like a repeat of the current value.
inline void writeParameter (juce::AudioProcessorValueTreeState& tree, juce::StringRef parameterID, double value)
{
    auto* parameter = tree.getParameter (parameterID);
    auto* current = tree.getRawParameterValue (parameterID);

    if (parameter == nullptr || current == nullptr)
        return;

    const auto newValue = (float) value;

    if (newValue == current->load())
        return;

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (newValue));
}
