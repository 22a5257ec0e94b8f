#pragma once

#include "FiniteRange.h"

#include <juce_audio_processors/juce_audio_processors.h>

// A float parameter that a value which is not a number leaves as it was, and so does an infinity in
// the parameter's own units. The framework turns every value it stores into the parameter's units
// through getNormalisableRange(), so the guarded range alone keeps the value; a normalised infinity
// is clamped by the framework before the range sees it, as any normalised value beyond 0 to 1 is.
class FiniteFloatParameter : public juce::AudioParameterFloat
{
public:
    FiniteFloatParameter (const juce::ParameterID& parameterID, const juce::String& name,
                          const juce::NormalisableRange<float>& range, float defaultValue)
        : juce::AudioParameterFloat (parameterID, name, range, defaultValue),
          guardedRange (keepingCurrentValueWhenNotFinite (range, [this] { return get(); }))
    {
    }

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return guardedRange; }

private:
    const juce::NormalisableRange<float> guardedRange;
};
