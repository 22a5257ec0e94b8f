#include "StateBlock.h"

#include <algorithm>

// Well-formed UTF-8 as RFC 3629 has it: no overlong form, no surrogate, nothing above U+10FFFF,
// no sequence cut short.
bool isWellFormedUtf8 (const unsigned char* bytes, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)       extra = 1;
        else if (lead == 0xe0)                  { extra = 2; low = 0xa0; }
        else if (lead == 0xed)                  { extra = 2; high = 0x9f; }
        else if (lead >= 0xe1 && lead <= 0xef)  extra = 2;
        else if (lead == 0xf0)                  { extra = 3; low = 0x90; }
        else if (lead >= 0xf1 && lead <= 0xf3)  extra = 3;
        else if (lead == 0xf4)                  { extra = 3; high = 0x8f; }
        else                                    return false;

        if (size - i <= extra || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (size_t k = 2; k <= extra; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;

        i += extra + 1;
    }

    return true;
}

namespace
{
    // The name under which an attribute becomes a tree property ("base64:" marks a binary value).
    juce::String propertyNameOf (const juce::String& attributeName)
    {
        return attributeName.startsWith ("base64:") ? attributeName.substring (7) : attributeName;
    }
}

// An element that repeats an attribute is no XML, but the framework's reader takes it, and a tree
// made from it reads the first of the values and saves the last.
bool repeatsAnAttribute (const juce::XmlElement& element)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
        for (int j = i + 1; j < element.getNumAttributes(); ++j)
            if (propertyNameOf (element.getAttributeName (i)) == propertyNameOf (element.getAttributeName (j)))
                return true;

    for (auto* child : element.getChildIterator())
        if (repeatsAnAttribute (*child))
            return true;

    return false;
}

// What the framework's getXmlFromBinary does, with the framework's XML reader kept from what it
// cannot take. Text that is not well-formed UTF-8: the reader steps over
// a multi-byte character by its first byte alone, past the end of the text, and names in overlong
// forms come out of it as bytes that no longer read. A processing instruction after the
// declaration: followed by text inside an element, it makes the reader loop forever. We write
// neither, so such a block is refused like any other whose text does not parse. And a character
// reference that the end of the text cuts off makes the reader step one byte past the end: zero
// bytes after the text keep that step on a byte that reads as the end.
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
{
    if (sizeInBytes < 9 || juce::ByteOrder::littleEndianInt (data) != juce::ByteOrder::littleEndianInt ("VC2!"))
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length < 1)
        return {};

    // The text ends at its first zero byte.
    const auto* bytes = static_cast<const char*> (data) + 8;
    const auto* end = std::find (bytes, bytes + juce::jmin (length, sizeInBytes - 8), '\0');
    const auto numBytes = (int) (end - bytes);

    if (! isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (bytes), (size_t) numBytes))
        return {};

    juce::MemoryBlock padded (bytes, (size_t) numBytes);
    padded.ensureSize ((size_t) numBytes + 8, true);

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (padded.getData()), (int) padded.getSize());
    const auto bodyStart = text.startsWith ("<?xml") ? text.indexOf ("?>") + 2 : 0;

    if (text.indexOf (bodyStart, "<?") >= 0)
        return {};

    auto root = juce::parseXML (text);

    if (root != nullptr && repeatsAnAttribute (*root))
        return {};

    return root;
}
