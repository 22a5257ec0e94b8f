#pragma once

#include "ParameterObserver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>

// A switch parameter that a value which is not a number leaves as it was. The framework stores the
// normalised value it is handed as it comes, then tells the parameter: a NaN is taken back there,
// before the parameter's tree or the host reads it, and an infinity is held at the switch's end, as a
// float parameter's framework holds it. The range stays the framework's plain one.
class FiniteBoolParameter : public juce::AudioParameterBool
{
public:

    FiniteBoolParameter (const juce::ParameterID& parameterID, const juce::String& name, bool defaultValue)
        : juce::AudioParameterBool (parameterID, name, defaultValue),
          lastFiniteValue (defaultValue ? 1.0f : 0.0f)
    {
    }

    void setObserver (ParameterObserver* newObserver) noexcept { observer.store (newObserver); }

    bool isOn() const noexcept { return static_cast<const juce::AudioProcessorParameter&> (*this).getValue() >= 0.5f; }

protected:
    void valueChanged (bool) override
    {
        // Through the base interface, where reading and setting the stored value are public.
        auto& parameter = static_cast<juce::AudioProcessorParameter&> (*this);
        const auto stored = parameter.getValue();

        if (! std::isfinite (stored))
        {
            parameter.setValue (std::isnan (stored) ? lastFiniteValue.load (std::memory_order_relaxed) : juce::jlimit (0.0f, 1.0f, stored));
            return;
        }

        lastFiniteValue.store (stored, std::memory_order_relaxed);

        if (auto* o = observer.load (std::memory_order_relaxed))
            o->parameterSet (*this);
    }

private:
    std::atomic<float> lastFiniteValue;
    std::atomic<ParameterObserver*> observer { nullptr };
};
