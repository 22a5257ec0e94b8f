#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <functional>
#include <utility>

// A parameter's range under which a value that is not a finite number stands for the parameter's
// current value. Every conversion of a value in the parameter's own units to the host's normalised
// form, and back, snaps the value to the range first; so a NaN or an infinity from a host (LV2 sends
// values in the parameter's units), from a slider's text box or from a saved state changes nothing,
// and no listener, attachment or slider is ever handed a NaN. Finite values snap and clamp as under
// the plain range.
inline juce::NormalisableRange<float> keepingCurrentValueWhenNotFinite (const juce::NormalisableRange<float>& plain,
                                                                      std::function<float()> currentValue)
{
    auto snap = [plain, current = std::move (currentValue)] (float start, float end, float value)
    {
        if (! std::isfinite (value))
            return current();

        auto range = plain;
        range.start = start;
        range.end = end;
        return range.snapToLegalValue (value);
    };

    juce::NormalisableRange<float> guarded (plain.start, plain.end, nullptr, nullptr, std::move (snap));
    guarded.interval = plain.interval;
    guarded.skew = plain.skew;
    guarded.symmetricSkew = plain.symmetricSkew;
    return guarded;
}
