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
    // The guarded range has the plain one's ends, so the plain range snaps what is finite.
    auto snap = [plain, current = std::move (currentValue)] (float, float, float value)
    {
        return std::isfinite (value) ? plain.snapToLegalValue (value) : current();
    };

    juce::NormalisableRange<float> guarded (plain.start, plain.end, nullptr, nullptr, std::move (snap));
    guarded.interval = plain.interval;
    guarded.skew = plain.skew;
    guarded.symmetricSkew = plain.symmetricSkew;
    return guarded;
}
