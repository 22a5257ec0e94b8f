#pragma once

#include "../core/HandOff.h"
#include "../core/LifetimeGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// Binds a control of the window to one host parameter, both ways.
//
// The host may write the parameter on any thread, its audio thread included, and there a listener may
// only ask the message thread for work: the framework's attachments instead lock there to ask which
// thread they are on, and post a message. So the control is shown the parameter's value on the message
// thread only, at once from there and at the next tick from elsewhere, and always the value the
// parameter holds then: a hand-off overtaken by later changes shows the latest, not a stale one.
//
// What the user does with the control reaches the host as the parameter's changes inside gestures, so
// that a host recording automation knows when the user holds a control.
class ParameterBinding : private juce::AudioProcessorValueTreeState::Listener
{
public:
    // Shows the parameter's current value at once, and every later one.
    ParameterBinding (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterID,
                      std::function<void (float valueInItsOwnUnits)> showValue);
    ~ParameterBinding() override;

    // A control that moves in steps (a slider being dragged) wraps them in one gesture.
    void beginGesture();
    void endGesture();

    // Writes the value, as one complete gesture of its own outside a gesture. A value the parameter
    // holds already, or one the control reports while being shown the parameter's, writes nothing.
    void write (float valueInItsOwnUnits);

private:
    enum class Update { value };

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void showCurrentValue();

    juce::AudioProcessorValueTreeState& tree;
    const juce::String parameterID;
    juce::RangedAudioParameter& parameter;
    const std::function<void (float)> showValue;
    bool showing = false;
    bool inGesture = false;

    // Revoked before the members go: a hand-off still queued then is dropped.
    LifetimeGuard guard;
    HandOff<Update> updates { guard, [this] (Update) { showCurrentValue(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterBinding)
};
