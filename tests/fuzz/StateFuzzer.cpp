// libFuzzer target: arbitrary bytes handed to one long-lived instance as its saved state.
//
// Whatever the bytes, the instance must not crash, leak or touch memory it does not own; a block
// that the state reader refuses must leave the instance exactly as it was, and one with a name that
// is not an XML name must be refused; whatever it takes in, the instance must go on writing a block
// that restores it to the same state, under XML names only; and its entry in the instance map must
// stay the one its identity names.

#include "core/PluginProcessor.h"
#include "core/StateBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace
{
    // JUCE and the instance live from the first input to the end of the process. An exit hook tears
    // them down in order, the instance first and then JUCE's message system and singletons, before the
    // program's static objects go and before the leak check at exit, which then finds none of them.
    struct Session
    {
        juce::ScopedJuceInitialiser_GUI juce;
        std::unique_ptr<LocalProcessor> processor { dynamic_cast<LocalProcessor*> (createPluginFilter()) };
    };

    Session* session = nullptr;

    void endSession()
    {
        delete session;
        session = nullptr;
    }

    [[noreturn]] void fail (const char* what)
    {
        std::fprintf (stderr, "State fuzzer: %s\n", what);
        std::fflush (stderr);
        std::abort();
    }

    std::string stateOf (LocalProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    std::uint32_t lengthField (const std::uint8_t* data)
    {
        return juce::ByteOrder::littleEndianInt (data + 4);
    }

    // Whether every element and attribute name in the tree is an XML name, which the framework asserts
    // on, and names a tree property ("base64:" alone names a binary one without a name). A text
    // element, which no tree can hold, has no name at all.
    bool hasOnlyXmlNames (const juce::XmlElement& element)
    {
        if (! juce::XmlElement::isValidXmlName (element.getTagName()))
            return false;

        for (int i = 0; i < element.getNumAttributes(); ++i)
            if (const auto name = element.getAttributeName (i); ! juce::XmlElement::isValidXmlName (name) || name == "base64:")
                return false;

        for (auto* child : element.getChildIterator())
            if (! hasOnlyXmlNames (*child))
                return false;

        return true;
    }

    enum class Verdict { refused, read };

    // The header rules are checked here on their own (too short, another magic, a length below 1 read
    // as signed); what the text must be to be read is the plug-in's own reader's answer, except that a
    // name it must never take in is judged here too.
    Verdict verdictFor (const std::uint8_t* data, size_t size)
    {
        if (size < 9 || std::memcmp (data, "VC2!", 4) != 0 || (std::int32_t) lengthField (data) < 1)
            return Verdict::refused;

        const auto root = parseStateBlock (data, (int) size);

        if (root == nullptr)
            return Verdict::refused;

        if (! hasOnlyXmlNames (*root))
            fail ("the reader took in a block with a name that is not an XML name");

        return root->getTagName().equalsIgnoreCase ("PluginState") ? Verdict::read : Verdict::refused;
    }

    // The instance's own block: the tagged header, a length of size - 9, a closing zero, well-formed
    // text without a zero byte, only XML names, and a PluginState holding params, NotesTree and
    // privateParams in that order.
    bool isOwnBlockWellFormed (const std::string& block)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*> (block.data());

        if (block.size() < 9 || std::memcmp (bytes, "VC2!", 4) != 0
            || lengthField (bytes) != block.size() - 9 || block.back() != '\0'
            || std::memchr (bytes + 8, 0, block.size() - 9) != nullptr
            || ! isWellFormedUtf8 (bytes + 8, block.size() - 9))
            return false;

        const auto root = juce::parseXML (juce::String::fromUTF8 (block.data() + 8, (int) block.size() - 9));

        if (root == nullptr || root->getTagName() != "PluginState" || root->getNumChildElements() != 3
            || ! hasOnlyXmlNames (*root))
            return false;

        return root->getChildElement (0)->getTagName() == "params"
            && root->getChildElement (1)->getTagName() == "NotesTree"
            && root->getChildElement (2)->getTagName() == "privateParams";
    }

    std::unique_ptr<juce::XmlElement> parseOwnBlock (const std::string& block)
    {
        auto root = juce::parseXML (juce::String::fromUTF8 (block.data() + 8, (int) block.size() - 9));

        // A restore always gives the notes tree its "notes", empty when the block had none.
        if (auto* notes = root != nullptr ? root->getChildByName ("NotesTree") : nullptr)
            if (notes->getStringAttribute ("notes").isEmpty())
                notes->removeAttribute ("notes");

        return root;
    }

    bool areEquivalent (const juce::XmlElement* a, const juce::XmlElement* b)
    {
        return a != nullptr && b != nullptr && a->isEquivalentTo (b, false);
    }

    // What the instance holds: its five parameters' values, its notes and its private tree. (The
    // parameter tree's own copy in the block may carry whatever else a restored block brought along,
    // such as two PARAMs for one parameter, which the framework settles on the next restore.)
    struct HeldState
    {
        std::array<float, 5> parameters {};
        bool mutesArePaired = false;
        std::unique_ptr<juce::XmlElement> block;

        bool operator== (const HeldState& other) const
        {
            // A primary with exclusive mute on pairs its two mutes as a restore sets them, so a block
            // that brought both in one state may come back with one of them turned.
            const auto compared = mutesArePaired ? 3 : 5;

            return std::memcmp (parameters.data(), other.parameters.data(), sizeof (float) * (size_t) compared) == 0
                && areEquivalent (block->getChildByName ("NotesTree"), other.block->getChildByName ("NotesTree"))
                && areEquivalent (block->getChildByName ("privateParams"), other.block->getChildByName ("privateParams"));
        }
    };

    HeldState heldState (LocalProcessor& processor, const std::string& block)
    {
        HeldState state;
        size_t i = 0;

        // The mutes last, so that a comparison can leave them out.
        for (const auto* id : { "bypass", "gainL", "gainR", "mutedL", "mutedR" })
            state.parameters[i++] = processor.getParameterTree().getRawParameterValue (id)->load();

        state.mutesArePaired = (int) processor.getInstanceRole().getValue() == (int) InstanceRole::primary
                            && processor.isXORMuteOn();
        state.block = parseOwnBlock (block);
        return state;
    }

    // The instance is the only one in the process, and it has just saved: the map holds its own
    // entry, under the time stamp and uuid it has now, or nothing while it is bypassed.
    bool isMapConsistent (LocalProcessor& processor)
    {
        juce::SharedResourcePointer<TandrelleSharedMemory> registry;
        const auto entries = registry->instanceMap.getEntries();

        if (processor.isBypassed())
            return entries.empty();

        juce::int64 timeStamp = 0;
        juce::String uuid;
        {
            const juce::ScopedLock sl (processor.getPrivateParamsLock());
            timeStamp = processor.getPrivateParamTree().getProperty ("instanceCreatedTs");
            uuid = processor.getPrivateParamTree().getProperty ("uuid").toString();
        }

        return entries.size() == 1 && entries.begin()->first == timeStamp && entries.begin()->second == uuid;
    }

    // Runs the calls that the restore posted to the message thread, as the host's event loop would.
    void deliverPostedCalls()
    {
        auto delivered = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([delivered] { *delivered = true; });

        while (! *delivered)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    session = new Session();
    std::atexit (endSession);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return -1;

    auto& processor = *session->processor;

    const auto before = stateOf (processor);

    processor.setStateInformation (data, (int) size);

    const auto after = stateOf (processor);

    if (verdictFor (data, size) == Verdict::refused && after != before)
        fail ("a refused block changed the instance's state");

    if (! isOwnBlockWellFormed (after))
        fail ("after this input the instance writes a block that is not a state block");

    // What the instance saves, it reads back: the next reload loses nothing, and from then on every
    // reload gives the same block again.
    const auto held = heldState (processor, after);
    processor.setStateInformation (after.data(), (int) after.size());
    const auto reloaded = stateOf (processor);

    if (! (heldState (processor, reloaded) == held))
        fail ("after this input the instance's own block does not restore to the same state");

    processor.setStateInformation (reloaded.data(), (int) reloaded.size());

    if (stateOf (processor) != reloaded)
        fail ("after this input every reload of the instance's own block changes it");

    if (! isMapConsistent (processor))
        fail ("the instance map disagrees with the instance's identity");

    deliverPostedCalls();
    return 0;
}

// Mutations that change the text's length would leave the length field behind and make nearly
// every mutant a cut-off text; half of the time the field is set to match, so that mutants reach
// the XML reader and the restore behind it.
extern "C" size_t LLVMFuzzerMutate (std::uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator (std::uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    size = LLVMFuzzerMutate (data, size, maxSize);

    if ((seed & 1) != 0 && size >= 9 && std::memcmp (data, "VC2!", 4) == 0)
    {
        const auto length = juce::ByteOrder::swapIfBigEndian ((std::uint32_t) (data[size - 1] == 0 ? size - 9 : size - 8));
        std::memcpy (data + 4, &length, sizeof (length));
    }

    return size;
}
