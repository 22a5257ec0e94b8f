// The state block itself: its exact bytes, the blocks the instance refuses, and the odd blocks it still reads.

#include "StateTestSupport.h"

#include <clocale>
#include <cstring>
#include <optional>

using namespace statetest;

namespace
{
    std::uint32_t lengthFieldOf (const juce::MemoryBlock& block)
    {
        return juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4);
    }

    juce::MemoryBlock withLengthField (juce::MemoryBlock block, std::uint32_t length)
    {
        auto* field = static_cast<std::uint32_t*> (block.getData()) + 1;
        *field = juce::ByteOrder::swapIfBigEndian (length);
        return block;
    }

    juce::MemoryBlock withBytes (juce::MemoryBlock block, size_t offset, const char* replacement)
    {
        block.copyFrom (replacement, (int) offset, std::strlen (replacement));
        return block;
    }

    juce::MemoryBlock firstBytes (const juce::MemoryBlock& block, size_t count)
    {
        return juce::MemoryBlock (block.getData(), count);
    }

    // The block with these raw bytes as its notes: text that only the byte level can make.
    juce::MemoryBlock withNotesBytes (const juce::MemoryBlock& block, const std::string& bytes)
    {
        auto text = textOf (block);
        const std::string marker = "notes=\"";
        const auto at = text.find (marker);
        EXPECT_NE (at, std::string::npos);
        text.insert (at + marker.size(), bytes);
        return makeBlock (text);
    }

    // Elements of no use to the instance, each inside the one before.
    std::string nestedElements (int levels)
    {
        std::string text;

        for (int i = 0; i < levels; ++i)
            text += "<a>";

        for (int i = 0; i < levels; ++i)
            text += "</a>";

        return text;
    }

    juce::MemoryBlock withRootNamed (const juce::MemoryBlock& block, const juce::String& name)
    {
        return editedBlock (block, [&] (juce::XmlElement& root) { root.setTagName (name); });
    }

    // The block with the first "from" in its text made "to": names that the framework would assert
    // on if they were set through it, and markup it never writes.
    juce::MemoryBlock withText (const juce::MemoryBlock& block, const std::string& from, const std::string& to)
    {
        auto text = textOf (block);
        const auto at = text.find (from);
        EXPECT_NE (at, std::string::npos) << from;

        if (at != std::string::npos)
            text.replace (at, from.size(), to);

        return makeBlock (text);
    }

    // The character classes of a locale (LC_CTYPE) while it lives. The framework's XML reader asks
    // them what is a letter and what is space: in a UTF-8 locale, which a host may set, it takes
    // letters such as 'ª' into a name, where in the C locale they end it.
    class ScopedCharacterLocale
    {
    public:
        explicit ScopedCharacterLocale (const char* name)
            : previous (std::setlocale (LC_CTYPE, nullptr)),
              applied (std::setlocale (LC_CTYPE, name) != nullptr)
        {
        }

        ~ScopedCharacterLocale() { std::setlocale (LC_CTYPE, previous.c_str()); }

        bool isApplied() const { return applied; }

    private:
        const std::string previous;
        const bool applied;
    };
}

//==============================================================================
TEST_F (StateTest, FreshInstanceWritesExactlyTheDocumentedBlock)
{
    const auto openedFrom = juce::Time::currentTimeMillis();
    testhost::PluginInstance instance;
    const auto openedUntil = juce::Time::currentTimeMillis();

    const auto identity = identityOf (instance.processor());
    const auto block = saveBlock (instance.processor());

    const std::string xml = std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ")
                          + "<PluginState>"
                            "<params>"
                              "<PARAM id=\"bypass\" value=\"0.0\"/>"
                              "<PARAM id=\"gainL\" value=\"0.0\"/>"
                              "<PARAM id=\"gainR\" value=\"0.0\"/>"
                              "<PARAM id=\"mutedL\" value=\"0.0\"/>"
                              "<PARAM id=\"mutedR\" value=\"1.0\"/>"
                            "</params>"
                            "<NotesTree/>"
                            "<privateParams uiHeight=\"400\" uiWidth=\"550\" internalGain=\"1.0\" xorMute=\"1\" uuid=\""
                          + identity.uuid.toStdString()
                          + "\" instanceCreatedTs=\"" + std::to_string (identity.timeStamp) + "\"/>"
                            "</PluginState>";

    std::string expected = "VC2!";
    const auto length = (std::uint32_t) xml.size();
    for (int shift = 0; shift < 32; shift += 8)
        expected += (char) ((length >> shift) & 0xff);
    expected += xml;
    expected += '\0';

    EXPECT_EQ (bytesOf (block), expected);

    // The parts that the comparison above takes from the instance itself.
    EXPECT_EQ (lengthFieldOf (block), block.getSize() - 9);
    EXPECT_GE (identity.timeStamp, openedFrom - 1);
    EXPECT_LE (identity.timeStamp, openedUntil + 1);

    ASSERT_EQ (identity.uuid.length(), 36);

    for (int i = 0; i < 36; ++i)
    {
        const auto c = identity.uuid[i];
        const auto isGroupBreak = (i == 8 || i == 13 || i == 18 || i == 23);
        EXPECT_TRUE (isGroupBreak ? c == '-' : juce::CharacterFunctions::getHexDigitValue (c) >= 0) << "at " << i;
    }
}

TEST_F (StateTest, SavingEntersTheInstanceOnceAndNeverWhileBypassed)
{
    struct Case
    {
        const char* name;
        bool bypassed;
        int saves;
        size_t expectedNotifications;
        bool expectedInMap;
    };

    const Case cases[] = {
        { "one save", false, 1, 1, true },
        { "a second save finds the entry and tells nobody", false, 2, 1, true },
        { "saves while bypassed", true, 2, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        testhost::PluginInstance instance;

        if (c.bypassed)
            instance.setHostBypass (true);

        MapRecorder recorder;

        for (int i = 0; i < c.saves; ++i)
            saveBlock (instance.processor());

        const auto identity = identityOf (instance.processor());
        const auto expectedMap = c.expectedInMap ? Entries { { identity.timeStamp, identity.uuid } } : Entries {};

        EXPECT_EQ (recorder.seen.size(), c.expectedNotifications);
        EXPECT_EQ (mapEntries(), expectedMap);
        EXPECT_EQ (instance.role(), c.expectedInMap ? 0 : 2);
    }
}

//==============================================================================
TEST_F (StateTest, RefusedBlocksChangeNothingAndTellNobody)
{
    testhost::PluginInstance instance;
    auto& processor = instance.processor();

    // A state of its own that differs from every default, so that any restore would show.
    setParameter (instance, "gainL", -2.5f);
    setParameter (instance, "mutedR", 0.0f);
    processor.updateTrackNotes ("notes before");
    setPrivateProperty (processor, "uiWidth", 801);

    const auto valid = saveBlock (processor);

    // The refused blocks would carry other values if they were read.
    const auto other = editedBlock (valid, [] (juce::XmlElement& root)
                                    {
                                        setParameterInBlock (root, "gainL", 4.0);
                                        root.getChildByName ("NotesTree")->setAttribute ("notes", "replaced");
                                    });
    const auto otherText = textOf (other);

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };

    const Case cases[] = {
        { "no bytes", juce::MemoryBlock() },
        { "four bytes", firstBytes (other, 4) },
        { "the header alone (8 bytes)", firstBytes (other, 8) },
        { "another magic", withBytes (other, 0, "VC2?") },
        { "the magic in the other byte order", withBytes (other, 0, "!2CV") },
        { "length 0", withLengthField (other, 0) },
        { "length with its top bit set", withLengthField (other, 0x80000000u | (std::uint32_t) otherText.size()) },
        { "length 0xffffffff", withLengthField (other, 0xffffffffu) },
        { "text that is not XML", makeBlock ("this is not a saved state") },
        { "XML cut short", makeBlock (otherText.substr (0, otherText.size() / 2)) },
        { "a length that ends halfway through the text", withLengthField (other, (std::uint32_t) otherText.size() / 2) },
        { "a zero byte before the root element", makeBlock (std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ") + '\0' + otherText.substr (39)) },
        { "only white space", makeBlock ("   ") },
        { "an overlong UTF-8 sequence in the text", withNotesBytes (other, "\xc1\xb2") },
        { "a byte that starts no UTF-8 sequence", withNotesBytes (other, "ab\xff" "cdef") },
        { "a UTF-8 sequence cut short inside the text", withNotesBytes (other, "\xe6\x97") },
        { "an element that repeats an attribute", withNotesBytes (other, "x\" notes=\"") },
        { "a root of another name", withRootNamed (other, "OtherState") },
        { "a root that only starts like PluginState", withRootNamed (other, "PluginStateX") },
        { "a root one letter short", withRootNamed (other, "PluginStat") },

        // Names that are not XML names, which the framework asserts on as it reads them and would
        // write back into every later block.
        { "an element name with a leading digit, as a damaged file had it", withText (other, "<PARAM id=\"gainL\"", "<1ARAM id=\"gainL\"") },
        { "the root's name with a leading digit", withText (other, "<PluginState>", "<1luginState>") },
        { "an element name that begins with a hyphen", withText (other, "<NotesTree", "<-otesTree") },
        { "an element name that begins with a full stop", withText (other, "<privateParams", "<.rivateParams") },
        { "an element name with a letter inside that XML names exclude", withText (other, "<PARAM id=\"gainL\"", "<PAR\xc2\xaaM id=\"gainL\"") },
        { "an attribute name with a leading digit", withText (other, " uiWidth=", " 1iWidth=") },
        { "an attribute name that begins with a hyphen, in a nested element", withText (other, " value=\"4.0\"", " -alue=\"4.0\"") },
        { "an attribute name with a letter inside that XML names exclude", withText (other, "notes=", "not\xc2\xb5s=") },
        { "an attribute named \"base64:\" alone, for a binary property without a name", withText (other, " uiWidth=", " base64:=\"0.\" uiWidth=") },

        // The same names where only the reader sees them.
        { "a bad element name in an entity reference between the elements", withText (other, "<NotesTree", "&<1x/>;<NotesTree") },
        { "a bad element name in an entity of the document type",
          withText (other, "<PluginState>", "<!DOCTYPE PluginState [<!ENTITY e \"<1x/>\">]><PluginState>&e;") },
        { "a bad attribute name after an ampersand that no semicolon follows", withText (other, " uiWidth=", " a=\"&1x=\"v\" uiWidth=") },
        { "a bad attribute name after a character reference cut short", withText (other, " uiWidth=", " a=\"&#x\" _=\"1x=\"v\" uiWidth=") },
        { "a bad attribute name inside a comment left open in a tag", withText (other, "<privateParams ", "<privateParams <!--1x=\"v\" ") },

        // Text between the elements, which no tree can hold.
        { "text between the elements", withText (other, "<NotesTree", "text<NotesTree") },
        { "a CDATA section between the elements", withText (other, "<NotesTree", "<![CDATA[text]]><NotesTree") },
        { "a character reference between the elements", withText (other, "<NotesTree", "&amp;<NotesTree") },

        // Nesting deeper than the stack of the host's thread holds, as the framework reads, builds
        // and frees a tree one call a level.
        { "elements nested a hundred thousand deep", withText (other, "<NotesTree", nestedElements (100000) + "<NotesTree") },
    };

    // The framework's LV2 wrapper decodes its state string into the same block.
    struct Route
    {
        const char* name;
        std::function<void (LocalProcessor&, const juce::MemoryBlock&)> restore;
    };

    const Route routes[] = {
        { "handed over as a block", restoreBlock },
        { "handed over as the state string of an LV2 host",
          [] (LocalProcessor& target, const juce::MemoryBlock& block) { restoreFromLv2StateString (target, block.toBase64Encoding()); } },
    };

    // As every case leaves it: a restored instance keeps what was restored until its first block.
    restoreBlock (processor, valid);
    const auto stateBefore = bytesOf (saveBlock (processor));
    const auto mapBefore = mapEntries();
    ASSERT_EQ (mapBefore.size(), 1u);

    for (const auto* locale : { "C", "C.UTF-8" })
    {
        SCOPED_TRACE (locale);
        const ScopedCharacterLocale characters (locale);
        ASSERT_TRUE (characters.isApplied());

        for (const auto& c : cases)
        {
            for (const auto& route : routes)
            {
                SCOPED_TRACE (::testing::Message() << c.name << ", " << route.name);

                MapRecorder recorder;
                route.restore (processor, c.block);

                EXPECT_TRUE (recorder.seen.empty());
                EXPECT_EQ (mapEntries(), mapBefore);
                EXPECT_EQ (bytesOf (saveBlock (processor)), stateBefore);

                // A block taken in by mistake must not spoil the cases after it.
                restoreBlock (processor, valid);
            }
        }
    }
}

TEST_F (StateTest, OddButReadableBlocksAreRestored)
{
    // The donor is gone by the time its block is restored, as in a project reopened: an identity
    // held by a live instance would stay with it.
    std::optional<testhost::PluginInstance> donor;
    donor.emplace();
    donor->processor().updateTrackNotes ("restored");

    // A binary value, which the framework writes under an attribute name that starts with "base64:".
    setPrivateProperty (donor->processor(), "binary", juce::var (juce::MemoryBlock ("\x01\xfe", 2)));

    const auto valid = saveBlock (donor->processor());
    const auto donorsIdentity = identityOf (donor->processor());
    const auto text = textOf (valid);
    donor.reset();

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };

    const Case cases[] = {
        { "the block as written", valid },
        { "the root name in lower case", withRootNamed (valid, "pluginstate") },
        { "the root name in upper case", withRootNamed (valid, "PLUGINSTATE") },
        { "a length larger than the data", withLengthField (valid, (std::uint32_t) text.size() + 1000) },
        { "a length larger than the data, without the closing zero", makeBlock (text, (std::uint32_t) text.size() + 1000, false) },
        { "the exact length, without the closing zero", makeBlock (text, std::nullopt, false) },
        { "bytes after the closing zero", [&] { auto b = valid; b.append ("<x/>", 4); return b; }() },
        { "a zero byte inside the text, the length counting what follows", makeBlock (text + std::string (1, '\0') + "<x>&#x", text.size() + 7) },
        { "an element of no use to the instance, its names made of every character XML names take",
          withText (valid, "<NotesTree", "<_a:b-c.1 :d=\"1\" e_f-g.h:2=\"2\" base64:i=\"3\"/><NotesTree") },
        { "white space, line breaks and comments between the elements", withText (valid, "<NotesTree", "\n  <!-- notes -->\r\n\t<NotesTree") },
        { "a document type declaration before the root", withText (valid, "<PluginState>", "<!DOCTYPE PluginState [<!ENTITY e \"x\">]>\n<PluginState>") },
        { "the notes in single quotes, with references that the framework does not write", withText (valid, "notes=\"restored\"", "notes='r&#101;st&#X6f;r&#x65;&#100;'") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        testhost::PluginInstance instance;
        restoreBlock (instance.processor(), c.block);

        EXPECT_EQ (instance.processor().getTrackNotes(), "restored");
        EXPECT_EQ (identityOf (instance.processor()), donorsIdentity);
        EXPECT_EQ (bytesOf (saveBlock (instance.processor())), bytesOf (valid));
    }
}
