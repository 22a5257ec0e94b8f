#include "ParameterBinding.h"

ParameterBinding::ParameterBinding (juce::AudioProcessorValueTreeState& treeToUse, const juce::String& id,
                                    std::function<void (float)> show)
    : tree (treeToUse),
      parameterID (id),
      parameter (*tree.getParameter (id)),
      showValue (std::move (show))
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    tree.addParameterListener (parameterID, this);
    showCurrentValue();
}

ParameterBinding::~ParameterBinding()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // The framework waits for a listener call that is running; after this no new one starts, and
    // revoking drops the hand-offs still queued.
    tree.removeParameterListener (parameterID, this);
    guard.revoke();
}

void ParameterBinding::beginGesture()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    inGesture = true;
    parameter.beginChangeGesture();
}

void ParameterBinding::endGesture()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    inGesture = false;
    parameter.endChangeGesture();
}

void ParameterBinding::write (float valueInItsOwnUnits)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto normalised = parameter.convertTo0to1 (valueInItsOwnUnits);

    if (showing || parameter.getValue() == normalised)
        return;

    if (inGesture)
    {
        parameter.setValueNotifyingHost (normalised);
        return;
    }

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}

// Any thread: only asks, off the message thread.
void ParameterBinding::parameterChanged (const juce::String&, float)
{
    updates.runHereOrAsk (Update::value);
}

// The parameter's own value, not the tree's copy of it: a value set on the parameter reaches the tree's
// copy only as the tree's listeners hear of it, which may be later.
void ParameterBinding::showCurrentValue()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const juce::ScopedValueSetter<bool> beingShown (showing, true);
    showValue (parameter.convertFrom0to1 (parameter.getValue()));
}
