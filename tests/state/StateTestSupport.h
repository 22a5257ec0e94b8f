#pragma once

#include "MapRecorder.h"
#include "RegistryTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Helpers shared by the saved-state tests: building and taking apart state blocks, and the
// instances' identities that the registry's instance map holds.
namespace statetest
{
    using Entries = testhost::MapEntries;
    using testhost::mapEntries;
    using testhost::MapRecorder;

    // Every test starts with an empty instance map and must leave it empty.
    using StateTest = testhost::RegistryTest;

    struct Identity
    {
        long long timeStamp = 0;
        juce::String uuid;

        bool operator== (const Identity& other) const { return timeStamp == other.timeStamp && uuid == other.uuid; }
    };

    inline Identity identityOf (LocalProcessor& processor)
    {
        const juce::ScopedLock sl (processor.getPrivateParamsLock());
        const auto& tree = processor.getPrivateParamTree();
        return { (long long) (juce::int64) tree.getProperty ("instanceCreatedTs"), tree.getProperty ("uuid").toString() };
    }

    inline juce::var privateProperty (LocalProcessor& processor, const juce::Identifier& name)
    {
        const juce::ScopedLock sl (processor.getPrivateParamsLock());
        return processor.getPrivateParamTree().getProperty (name);
    }

    inline void setPrivateProperty (LocalProcessor& processor, const juce::Identifier& name, const juce::var& value)
    {
        const juce::ScopedLock sl (processor.getPrivateParamsLock());
        processor.getPrivateParamTree().setProperty (name, value, nullptr);
    }

    inline std::string bytesOf (const juce::MemoryBlock& block)
    {
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    inline juce::MemoryBlock saveBlock (LocalProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    inline void restoreBlock (LocalProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    // What JUCE's LV2 wrapper does with the state string an LV2 host hands back: it decodes the
    // framework's base64 form ("<size>.<characters>") and passes on whatever came of it.
    inline void restoreFromLv2StateString (LocalProcessor& processor, const juce::String& stateString)
    {
        juce::MemoryBlock block;
        block.fromBase64Encoding (stateString);
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    // The class-info dictionary a host would hand back holding this block.
    inline testhost::ClassInfo classInfoWith (const juce::MemoryBlock& block)
    {
        testhost::ClassInfo info;
        info.dictionary.set ("jucePluginState", juce::var (block));
        return info;
    }

    // The tagged block the way the framework lays it out, with every field open to a test:
    // "VC2!", a little-endian length, the text, and a closing zero byte.
    inline juce::MemoryBlock makeBlock (const std::string& text,
                                        std::optional<std::uint32_t> lengthField = std::nullopt,
                                        bool closingZero = true)
    {
        const auto length = lengthField.value_or ((std::uint32_t) text.size());

        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt ((int) length);
        out.write (text.data(), text.size());

        if (closingZero)
            out.writeByte (0);

        return out.getMemoryBlock();
    }

    // The text of a well-formed block: what lies between the header and the closing zero byte.
    inline std::string textOf (const juce::MemoryBlock& block)
    {
        const auto bytes = bytesOf (block);
        return bytes.size() > 9 ? bytes.substr (8, bytes.size() - 9) : std::string();
    }

    // A block as the framework would write it for this element.
    inline juce::MemoryBlock blockFor (const juce::XmlElement& root)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (root, block);
        return block;
    }

    // A copy of a block with its XML changed by edit.
    inline juce::MemoryBlock editedBlock (const juce::MemoryBlock& block, const std::function<void (juce::XmlElement&)>& edit)
    {
        auto root = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        EXPECT_NE (root, nullptr);

        if (root == nullptr)
            return {};

        edit (*root);
        return blockFor (*root);
    }

    inline void removeChild (juce::XmlElement& root, const juce::String& tagName)
    {
        if (auto* child = root.getChildByName (tagName))
            root.removeChildElement (child, true);
    }

    inline void removeAttributes (juce::XmlElement& root, const juce::String& tagName, std::initializer_list<const char*> names)
    {
        if (auto* child = root.getChildByName (tagName))
            for (const auto* name : names)
                child->removeAttribute (name);
    }

    inline void setParameterInBlock (juce::XmlElement& root, const juce::String& id, double value)
    {
        if (auto* params = root.getChildByName ("params"))
            if (auto* param = params->getChildByAttribute ("id", id))
                param->setAttribute ("value", value);
    }

    // Sets a parameter the way the host does, in the parameter's own units.
    inline void setParameter (testhost::PluginInstance& instance, const juce::String& id, float value)
    {
        instance.automate (id, value);
    }
}
