#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <utility>

// How an LV2 host's on/off switch reaches "bypass". JUCE's LV2 wrapper reads the host's "enabled" port
// before every block and, were "bypass" the processor's bypass parameter, would write it from the port
// every time, undoing the window's Bypass button within a block and echoing the write to the host.
// Instead the port is followed only when it changes: between two changes "bypass" keeps what the
// window or the host's "Bypass" control last set, so whichever changed last wins.
//
// At the first block the port counts only when it is off. A port that is on is where every host
// leaves it, so it says nothing about "bypass", which keeps what the restored state (or the fresh
// default) says: the instance's own Bypass survives a reopen.
//
// Runs on the render thread. A block in which the port did not change costs one comparison; the write
// at a change runs the parameter's listeners there, which only store and ask (see HandOff.h).
class EnabledPortFollower
{
public:
    // announce does what a switch of "bypass" does, for the first block, which may leave "bypass" as
    // it is: the instance still joins the pair at its first block.
    EnabledPortFollower (juce::AudioProcessorParameter& bypassParameter, std::function<void()> announce)
        : bypass (bypassParameter), announceBypass (std::move (announce))
    {
    }

    // Called at the start of every block with the port as the wrapper read it.
    void blockStarts (bool enabled)
    {
        const auto port = enabled ? Port::enabled : Port::disabled;

        if (port == lastPort)
            return;

        const auto isFirstBlock = lastPort == Port::unknown;
        lastPort = port;

        const auto bypassed = enabled ? 0.0f : 1.0f;

        if (isFirstBlock && enabled)
            announceBypass();
        else if (bypass.getValue() != bypassed)
            bypass.setValueNotifyingHost (bypassed);
        else if (isFirstBlock)
            announceBypass();
    }

private:
    enum class Port { unknown, enabled, disabled };

    juce::AudioProcessorParameter& bypass;
    std::function<void()> announceBypass;
    Port lastPort = Port::unknown;
};
