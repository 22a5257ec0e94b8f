#pragma once

#include "../core/TandrelleSharedMemory.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The notices that tell an instance not in control why its controls are off, and which instances are.
namespace Notifications
{
    // Made when the module loads, so the registry lives from then until the module unloads,
    // shared by every instance opened in between.
    inline juce::SharedResourcePointer<TandrelleSharedMemory> sharedMem;

    // The notices' texts, given the track names of the instances in control.
    juce::String secondaryText (const juce::String& primaryName);
    juce::String inactiveText (const juce::String& primaryName, const juce::String& secondaryName);
    juce::String bypassedText();

    class Secondary : public juce::Component
    {
    public:
        Secondary() = default;
        ~Secondary() override;

        void paint (juce::Graphics& g) override;
    };

    class Inactive : public juce::Component
    {
    public:
        Inactive() = default;
        ~Inactive() override;

        void paint (juce::Graphics& g) override;
    };

    class Bypassed : public juce::Component
    {
    public:
        Bypassed() = default;
        ~Bypassed() override;

        void paint (juce::Graphics& g) override;
    };
}
