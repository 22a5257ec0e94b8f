#include "StateBlock.h"

#include <algorithm>
#include <cstring>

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

    //==============================================================================
    // The steps below walk the text as the framework's XML reader does, with the same character
    // functions, since the reader asserts on a name as it makes the element or attribute: a name
    // must be judged before the text reaches it.
    using Cursor = juce::String::CharPointerType;

    bool startsWith (Cursor text, const char* ascii)
    {
        return juce::CharacterFunctions::compareUpTo (text, juce::CharPointer_ASCII (ascii), (int) std::strlen (ascii)) == 0;
    }

    // The reader's own rule, which is wider than XML's: "1ARAM" is one name to it, and a bad one.
    bool isNameCharacter (juce::juce_wchar c)
    {
        if (c < 0x80)
            return juce::CharacterFunctions::isLetterOrDigit ((char) c) || c == '_' || c == '-' || c == ':' || c == '.';

        return c >= 0xa0 && juce::CharacterFunctions::isLetterOrDigit (c);
    }

    Cursor endOfName (Cursor text)
    {
        while (isNameCharacter (*text))
            ++text;

        return text;
    }

    enum class Space { beforeMore, atEnd, unclosed };

    // White space, comments and processing instructions, which the reader steps over alike. One left
    // open is refused: the reader goes on from just inside it, and takes its text for markup.
    Space skipSpace (Cursor& text)
    {
        for (;;)
        {
            text.incrementToEndOfWhitespace();

            if (text.isEmpty())
                return Space::atEnd;

            const auto isComment = startsWith (text, "<!--");

            if (! isComment && ! startsWith (text, "<?"))
                return Space::beforeMore;

            text += isComment ? 4 : 2;
            const auto close = text.indexOf (juce::CharPointer_ASCII (isComment ? "-->" : "?>"));

            if (close < 0)
                return Space::unclosed;

            text += close + (isComment ? 3 : 2);
        }
    }

    // The reader steps over a document type declaration by its angle brackets alone.
    bool skipDocumentType (Cursor& text)
    {
        text += 9;

        for (int open = 1; open > 0;)
        {
            const auto c = text.getAndAdvance();

            if (c == 0)
                return false;

            if (c == '<')
                ++open;
            else if (c == '>')
                --open;
        }

        return true;
    }

    // A reference that the reader ends where XML does, at its semicolon. Any other ampersand moves
    // the reader's end of the value: past a quote, or, with no semicolon after it, back into the
    // value's text, which it then reads as attribute names.
    bool skipReference (Cursor& text)
    {
        if (*text == '#')
        {
            ++text;
            const auto hex = (*text == 'x' || *text == 'X');

            if (hex)
                ++text;

            int digits = 0;

            for (; hex ? juce::CharacterFunctions::getHexDigitValue (*text) >= 0 : (*text >= '0' && *text <= '9'); ++text)
                ++digits;

            if (digits == 0 || digits > (hex ? 8 : 12) || *text != ';')
                return false;
        }
        else
        {
            const auto end = endOfName (text);

            if (end == text || *end != ';')
                return false;

            text = end;
        }

        ++text;
        return true;
    }

    bool skipQuotedValue (Cursor& text)
    {
        const auto quote = text.getAndAdvance();

        for (;;)
        {
            const auto c = *text;

            if (c == 0)
                return false;

            ++text;

            if (c == quote)
                return true;

            if (c == '&' && ! skipReference (text))
                return false;
        }
    }

    enum class Tag { refused, closed, opened };

    // A start tag, from its '<'. The reader allows space between the '<' and the name, and ends the
    // element without complaint where the text ends inside the tag or an attribute's '=' has no quote
    // after it; whatever follows is then read as the parent's content.
    Tag walkStartTag (Cursor& text)
    {
        ++text;
        auto nameEnd = endOfName (text);

        if (nameEnd == text)
        {
            if (skipSpace (text) != Space::beforeMore)
                return Tag::refused;

            nameEnd = endOfName (text);
        }

        if (nameEnd == text || ! juce::XmlElement::isValidXmlName (juce::String (text, nameEnd)))
            return Tag::refused;

        text = nameEnd;

        for (;;)
        {
            const auto space = skipSpace (text);

            if (space == Space::unclosed)
                return Tag::refused;

            if (space == Space::atEnd)
                return Tag::closed;

            if (startsWith (text, "/>"))
            {
                text += 2;
                return Tag::closed;
            }

            if (*text == '>')
            {
                ++text;
                return Tag::opened;
            }

            if (! isNameCharacter (*text))
                return Tag::refused;

            const auto nameStart = text;
            text = endOfName (text);
            const juce::String name (nameStart, text);

            if (skipSpace (text) != Space::beforeMore || text.getAndAdvance() != '=')
                return Tag::refused;

            if (skipSpace (text) == Space::unclosed)
                return Tag::refused;

            if (*text != '"' && *text != '\'')
                return Tag::closed;

            // "base64:" alone is an XML name, but the tree property it becomes has none: the framework
            // asserts on that and writes it back under the same name.
            if (! juce::XmlElement::isValidXmlName (name) || propertyNameOf (name).isEmpty() || ! skipQuotedValue (text))
                return Tag::refused;
        }
    }

    // The plug-in writes three levels. The reader, the tree and the writer each go one call deeper
    // for every level, so a damaged block nested deep enough overflows the stack of the host's thread.
    constexpr int deepestNesting = 64;

    // Whether the framework's reader makes of this text only what a tree can hold: elements and
    // attributes under XML names, and no text between the elements. A tree has no place for text,
    // and the framework asserts on it; the plug-in writes none; and an entity reference there can
    // stand for elements, whose names only the reader would see. What follows the root element the
    // reader never looks at.
    bool readsIntoATree (const juce::String& xmlText)
    {
        auto text = xmlText.getCharPointer();

        if (skipSpace (text) != Space::beforeMore)
            return false;

        if (startsWith (text, "<!DOCTYPE") && ! skipDocumentType (text))
            return false;

        int openElements = 0;

        do
        {
            if (skipSpace (text) != Space::beforeMore || *text != '<')
                return false;

            // The reader ends an element at "</" whatever name follows, and where no '>' follows
            // either, it ends every open element there.
            if (openElements > 0 && text[1] == '/')
            {
                if (const auto close = text.indexOf ((juce::juce_wchar) '>'); close >= 0)
                    text += close + 1;

                --openElements;
                continue;
            }

            switch (walkStartTag (text))
            {
                case Tag::refused:
                    return false;

                case Tag::opened:
                    if (++openElements > deepestNesting)
                        return false;

                    break;

                case Tag::closed:
                    break;
            }
        }
        while (openElements > 0);

        return true;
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
// declaration: followed by text inside an element, it makes the reader loop forever. A name that
// is not an XML name, from a damaged file: the reader asserts on it, and the framework's writer
// would put it back into every later block. Text between the elements, which no tree can hold. We
// write none of these, so such a block is refused like any other whose text does not parse. And a
// character reference that the end of the text cuts off makes the reader step one byte past the
// end: zero bytes after the text keep that step on a byte that reads as the end.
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

    if (text.indexOf (bodyStart, "<?") >= 0 || ! readsIntoATree (text))
        return {};

    auto root = juce::parseXML (text);

    if (root != nullptr && repeatsAnAttribute (*root))
        return {};

    return root;
}
