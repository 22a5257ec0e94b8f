#pragma once

#include "FiniteRange.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>

// A switch parameter that a value which is not a number leaves as it was. Values in the parameter's
// own units go through the guarded range. A normalised value (as an Audio Unit host hands it over) is
// stored by the framework as it comes, so a NaN is taken back at once, before the framework tells any
// listener of the change, and an infinity is clamped, as a float parameter's framework clamps it.
class FiniteBoolParameter : public juce::AudioParameterBool
{
public:
    FiniteBoolParameter (const juce::ParameterID& parameterID, const juce::String& name, bool defaultValue)
        : juce::AudioParameterBool (parameterID, name, defaultValue),
          guardedRange (keepingCurrentValueWhenNotFinite (juce::AudioParameterBool::getNormalisableRange(),
                                                          [this] { return get() ? 1.0f : 0.0f; })),
          lastFiniteValue (defaultValue ? 1.0f : 0.0f)
    {
    }

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return guardedRange; }

protected:
    void valueChanged (bool) override
    {
        // Through the base interface, where reading and setting the stored value are public.
        auto& parameter = static_cast<juce::AudioProcessorParameter&> (*this);
        const auto stored = parameter.getValue();

        if (std::isfinite (stored))
            lastFiniteValue.store (stored);
        else
            parameter.setValue (std::isnan (stored) ? lastFiniteValue.load() : juce::jlimit (0.0f, 1.0f, stored));
    }

private:
    const juce::NormalisableRange<float> guardedRange;
    std::atomic<float> lastFiniteValue;
};
