#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cfloat>
#include <cmath>

// The few places where the JUCE we build against (7.0.5) lacks what the plug-in relies on.
namespace juce_compat
{
    // Track properties carry a plain name: an empty one means the host has not given us any.
    inline bool hasName (const juce::AudioProcessor::TrackProperties& properties)
    {
        return properties.name.isNotEmpty();
    }

    inline juce::AudioProcessor::TrackProperties namedTrack (const juce::String& name)
    {
        juce::AudioProcessor::TrackProperties properties;
        properties.name = name;
        return properties;
    }

    // Float comparison with a relative tolerance that also works for negative values (every level in dB).
    inline bool approximatelyEqual (float a, float b)
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const auto difference = std::abs (a - b);
        return difference <= FLT_MIN
            || difference <= FLT_EPSILON * std::max (std::abs (a), std::abs (b));
    }
}
