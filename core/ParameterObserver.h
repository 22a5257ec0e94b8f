#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Told of every value that one of the plug-in's parameters takes, on the thread that sets it, before
// the framework tells the parameter's listeners. Unlike them it also hears a value that the parameter
// tree held already: a host's write that puts a parameter back to what its listeners last heard. It
// may set the parameter again from here, without its listeners, which then hear nothing of either.
class ParameterObserver
{
public:
    virtual ~ParameterObserver() = default;
    virtual void parameterSet (juce::RangedAudioParameter& parameter) noexcept = 0;
};
