#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Reads the XML of a saved-state block: the "VC2!" header, the length, and the text up to its first
// zero byte. Answers nothing for a block that is refused.
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes);

// Well-formed UTF-8 as RFC 3629 has it: no overlong form, no surrogate, nothing above U+10FFFF,
// no sequence cut short.
bool isWellFormedUtf8 (const unsigned char* bytes, size_t size);

// Whether the element or one of its descendants names an attribute twice.
bool repeatsAnAttribute (const juce::XmlElement& element);
