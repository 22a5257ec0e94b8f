#pragma once

#include "ParameterObserver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>

// A float parameter that a value which is not a number leaves as it was. The framework stores every
// value it is handed through setValue and then tells the parameter; a NaN is taken back there, before
// the parameter's tree or the host reads it. Any other value is held within the range, as the
// framework holds it, an infinity at the range's end. The range itself stays the framework's plain
// one, so the conversions that every host change runs cost nothing extra.
class FiniteFloatParameter : public juce::AudioParameterFloat
{
public:
    FiniteFloatParameter (const juce::ParameterID& parameterID, const juce::String& name,
                          const juce::NormalisableRange<float>& range, float defaultValue)
        : juce::AudioParameterFloat (parameterID, name, range, defaultValue),
          lastFiniteValue (defaultValue)
    {
    }

    void setObserver (ParameterObserver* newObserver) noexcept { observer.store (newObserver); }

protected:
    void valueChanged (float newValue) override
    {
        if (std::isnan (newValue))
        {
            // Through the base interface, where setting the stored value is public.
            static_cast<juce::AudioProcessorParameter&> (*this).setValue (convertTo0to1 (lastFiniteValue.load (std::memory_order_relaxed)));
            return;
        }

        lastFiniteValue.store (newValue, std::memory_order_relaxed);

        if (auto* o = observer.load (std::memory_order_relaxed))
            o->parameterSet (*this);
    }

private:
    std::atomic<float> lastFiniteValue;
    std::atomic<ParameterObserver*> observer { nullptr };
};
