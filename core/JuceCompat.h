#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cfloat>
#include <cmath>
#include <type_traits>

// Everything the plug-in relies on that differs between the JUCE versions it builds against (7.0.5 and 8).
namespace juce_compat
{
    // Since JUCE 8.0.5 a track's name is optional. Under every version a track "has a name" when the
    // host gave a non-empty one: an empty name tells the plug-in nothing about the track.
    inline juce::String nameOf (const juce::AudioProcessor::TrackProperties& properties)
    {
       #if JUCE_VERSION >= 0x080005
        return properties.name.value_or (juce::String());
       #else
        return properties.name;
       #endif
    }

    inline bool hasName (const juce::AudioProcessor::TrackProperties& properties)
    {
        return nameOf (properties).isNotEmpty();
    }

    inline juce::AudioProcessor::TrackProperties namedTrack (const juce::String& name)
    {
        juce::AudioProcessor::TrackProperties properties;
        properties.name = name;
        return properties;
    }

    // Since JUCE 8 a listener list allocates the first time it calls its listeners; a host's first
    // change of a parameter would do that on its audio thread. So every parameter's listeners are
    // called once as the instance is made, before the plug-in listens to them: through a listener that
    // does nothing, as a list without a listener calls nobody and allocates nothing until it has one.
    // Nothing is reported (no listener of the plug-in or the host is there yet). Under every version,
    // so that both behave alike.
    inline void callEveryParameterListenerListOnce (juce::AudioProcessorValueTreeState& tree)
    {
        struct Nobody : juce::AudioProcessorValueTreeState::Listener
        {
            void parameterChanged (const juce::String&, float) override {}
        } nobody;

        for (auto* parameter : tree.processor.getParameters())
        {
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            {
                tree.addParameterListener (ranged->getParameterID(), &nobody);
                parameter->setValueNotifyingHost (parameter->getValue());
                tree.removeParameterListener (ranged->getParameterID(), &nobody);
            }
        }
    }

    // A parameter tree copies its parameters' values into its own ValueTree on a timer of its own, at
    // least twice a second for every tree of every instance, idle or not. The plug-in reads that
    // ValueTree only through copyState, which copies the values itself, so the timer is stopped: an
    // idle process then wakes for the plug-in's one tick alone. The timer is a private base of the
    // tree; the conversion is checked to be one to that base.
    inline void stopParameterTreeTimer (juce::AudioProcessorValueTreeState& tree)
    {
        static_assert (std::is_base_of_v<juce::Timer, juce::AudioProcessorValueTreeState>);
        ((juce::Timer&) tree).stopTimer();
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
