#pragma once

#include "LifetimeGuard.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

// One observable value of the process-wide registry.
//
// Written on the message thread only (see HandOff.h); read there and by the instances' own threads, so
// every access holds the registry's lock: a juce::Value on its own is not safe to share. Writes notify
// like a plain juce::Value: only when the type or the value differs, later, on the message thread,
// several writes coalescing into one call that sees the latest value. Listeners are called in the
// order in which they were added, and only while the object that added them is alive.
class SharedValue : private juce::Value::Listener
{
public:
    SharedValue (juce::CriticalSection& registryLock, const juce::var& initialValue);
    ~SharedValue() override;

    juce::var get() const;
    void set (const juce::var& newValue);

    // Adding a listener that is already there changes nothing.
    void addListener (juce::Value::Listener* listener, LifetimeGuard::Token token);
    void removeListener (juce::Value::Listener* listener);

    // Tells a listener which registry value a notification is about.
    bool refersTo (const juce::Value& other) const noexcept { return value.refersToSameSourceAs (other); }

private:
    struct Subscription
    {
        juce::Value::Listener* listener;
        LifetimeGuard::Token token;
    };

    void valueChanged (juce::Value&) override;

    juce::CriticalSection& lock;
    juce::Value value;
    std::vector<Subscription> subscriptions;

    JUCE_DECLARE_NON_COPYABLE (SharedValue)
};
