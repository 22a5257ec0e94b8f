#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

// What an LV2 host knows of the plug-in's parameters is what the plug-in reports on its output port:
// JUCE's LV2 wrapper answers no request for a value, reports a value only when it hears a change, and
// hears none while it applies a host's value, nested changes included. So a host would show, and
// record into an automation lane, a value the plug-in never had: a fresh instance's "R Muted" is on,
// a restored instance's values are the saved ones, and the plug-in changes values of its own, some
// of them inside a host's write. (An Audio Unit host reads values when it likes, but it too hears of
// a change only when told, and JUCE's wrapper keeps from it what happens inside the host's write.)
//
// Every value the host may not have been told is therefore told again at the start of a block, where
// the wrapper listens and applies nothing: all of them at the instance's first block and after a
// restore, and each one that the plug-in set where the wrapper was not listening. A block with
// nothing new tells nothing.
class HostReport
{
public:
    explicit HostReport (const juce::Array<juce::AudioProcessorParameter*>& parametersToReport)
        : parameters (parametersToReport)
    {
        jassert (parameters.size() <= 32);
        reportAll();
    }

    // Any thread.
    void reportAll() noexcept { pending.store (~std::uint32_t { 0 }); }
    void report (const juce::AudioProcessorParameter& parameter) noexcept { pending.fetch_or (bitOf (parameter.getParameterIndex())); }

    // At the start of a block, on the audio thread: telling takes the parameter's listener lock, as any
    // change of it does, and allocates nothing.
    void blockStarts()
    {
        if (pending.load (std::memory_order_relaxed) == 0)
            return;

        const auto toTell = pending.exchange (0);

        for (int i = 0; i < parameters.size(); ++i)
            if ((toTell & bitOf (i)) != 0)
                parameters.getUnchecked (i)->sendValueChangedMessageToListeners (parameters.getUnchecked (i)->getValue());
    }

private:
    static std::uint32_t bitOf (int index) noexcept { return std::uint32_t { 1 } << (unsigned) index; }

    const juce::Array<juce::AudioProcessorParameter*>& parameters;
    std::atomic<std::uint32_t> pending { 0 };
};
