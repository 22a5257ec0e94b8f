#include "SharedValue.h"

#include <algorithm>

SharedValue::SharedValue (juce::CriticalSection& registryLock, const juce::var& initialValue)
    : lock (registryLock), value (initialValue)
{
    // The one juce::Value listener stays registered for the value's whole life: JUCE's listener
    // lists must not change while the message thread walks them.
    value.addListener (this);
}

SharedValue::~SharedValue()
{
    value.removeListener (this);
}

juce::var SharedValue::get() const
{
    const juce::ScopedLock sl (lock);
    return value.getValue();
}

void SharedValue::set (const juce::var& newValue)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const juce::ScopedLock sl (lock);
    value.setValue (newValue);
}

void SharedValue::addListener (juce::Value::Listener* listener, LifetimeGuard::Token token)
{
    const juce::ScopedLock sl (lock);

    const auto present = std::any_of (subscriptions.begin(), subscriptions.end(),
                                      [listener] (const Subscription& s) { return s.listener == listener; });
    if (! present)
        subscriptions.push_back ({ listener, std::move (token) });
}

void SharedValue::removeListener (juce::Value::Listener* listener)
{
    const juce::ScopedLock sl (lock);
    subscriptions.erase (std::remove_if (subscriptions.begin(), subscriptions.end(),
                                         [listener] (const Subscription& s) { return s.listener == listener; }),
                         subscriptions.end());
}

void SharedValue::valueChanged (juce::Value&)
{
    std::vector<Subscription> toCall;
    {
        const juce::ScopedLock sl (lock);
        toCall = subscriptions;
    }

    // The lock is not held while listeners run: they take locks of their own and write parameters.
    for (auto& s : toCall)
        s.token.runIfAlive ([&] { s.listener->valueChanged (value); });
}
