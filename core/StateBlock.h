#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Reads the XML of a saved-state block: the "VC2!" header, the length, and the text up to its first
// zero byte. Answers nothing for a block that is refused.
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes);
