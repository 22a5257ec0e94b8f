#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Levels and gains in the plug-in bottom out at -60 dB: at or below it a gain is silence.
namespace decibels
{
    inline constexpr float floorDb = -60.0f;

    inline float toGain (float db) noexcept { return juce::Decibels::decibelsToGain (db, floorDb); }
    inline float fromGain (float gain) noexcept { return juce::Decibels::gainToDecibels (gain, floorDb); }
}
