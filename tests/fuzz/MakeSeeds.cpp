// Writes the fuzzer's seed corpus: a few blocks as instances really save them, and a few that take
// the reader's less travelled paths. Run it with the corpus folder as its argument.

#include "core/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace
{
    std::unique_ptr<LocalProcessor> makeInstance()
    {
        // The factory returns a plain AudioProcessor, and the cast gives a LocalProcessor that the
        // unique pointer owns.
        return std::unique_ptr<LocalProcessor> (dynamic_cast<LocalProcessor*> (createPluginFilter()));
    }

    void setParameter (LocalProcessor& processor, const juce::String& id, float value)
    {
        auto* parameter = processor.getParameterTree().getParameter (id);
        // The parameter takes a 0-1 value, so the plain value is first converted by the
        // parameter's own range.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::MemoryBlock blockOf (LocalProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    juce::MemoryBlock edited (const juce::MemoryBlock& block, const std::function<void (juce::XmlElement&)>& edit)
    {
        // The block is read back into XML with the framework's own reader, then edited and encoded
        // again, so every edited seed keeps a valid header.
        auto root = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        edit (*root);

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*root, result);
        return result;
    }

    // The block with the first "from" in its text made "to": damage that the framework would assert on
    // if it were made through an XmlElement.
    juce::MemoryBlock withText (const juce::MemoryBlock& block, const juce::String& from, const juce::String& to)
    {
        // The text sits after the 4-byte magic and the 4-byte length and is followed by one zero
        // byte, hence an offset of 8 and a length of size - 9.
        const auto text = juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
        const auto at = text.indexOf (from);
        // The edit is made in the text itself, and the header is rebuilt around it so that the
        // length field matches the new text.
        const auto damaged = text.substring (0, at) + to + text.substring (at + from.length());

        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt ((int) damaged.getNumBytesAsUTF8());
        out.write (damaged.toRawUTF8(), damaged.getNumBytesAsUTF8());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    bool write (const juce::File& folder, const char* name, const juce::MemoryBlock& block)
    {
        return folder.getChildFile (name).replaceWithData (block.getData(), block.getSize());
    }
}

int main (int argc, char** argv)
{
    // Exactly one argument is accepted, and any other count exits with status 2 before anything is
    // written.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }

    // JUCE is started up for the whole run, because the instances created below need it.
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();

    // Each write is ANDed into ok, so any failed write makes the process exit with 1 while the
    // other seeds are still written.
    auto ok = true;

    {
        auto fresh = makeInstance();
        const auto block = blockOf (*fresh);
        ok &= write (folder, "fresh.bin", block);
        // The same block with only the root's tag name in lower case.
        ok &= write (folder, "lower-case-root.bin", edited (block, [] (auto& root) { root.setTagName ("pluginstate"); }));
        ok &= write (folder, "no-params.bin", edited (block, [] (auto& root) { root.removeChildElement (root.getChildByName ("params"), true); }));
        // The private tree keeps its other attributes while uuid and uiWidth go, so a reader must
        // fill in only the missing ones.
        ok &= write (folder, "partial-private.bin", edited (block, [] (auto& root)
                     {
                         auto* privateParams = root.getChildByName ("privateParams");
                         privateParams->removeAttribute ("uuid");
                         privateParams->removeAttribute ("uiWidth");
                     }));
        // The element name is broken through the text, because an XmlElement edit could not make a
        // name that is not valid.
        ok &= write (folder, "invalid-name.bin", withText (block, "<PARAM id=\"gainL\"", "<1ARAM id=\"gainL\""));
    }

    {
        auto withNotes = makeInstance();
        // Notes with XML special characters, a newline, a tab and multi-byte UTF-8 characters
        // exercise escaping and decoding on save and load.
        withNotes->updateTrackNotes (juce::String::fromUTF8 ("Take 2 \"lead\" & <pad>\nGrüße 日本 😀\tend"));
        ok &= write (folder, "notes.bin", blockOf (*withNotes));
    }

    {
        auto odd = makeInstance();
        setParameter (*odd, "gainL", -6.0f);
        setParameter (*odd, "mutedL", 1.0f);
        setParameter (*odd, "gainR", 5.99f);
        setParameter (*odd, "bypass", 1.0f);
        // Exclusive mute is toggled from its default along with the odd parameter values, so this
        // seed carries a non-default mute mode too.
        odd->toggleXORMute();
        {
            // The private tree is written under its lock, as the other code that touches it does.
            const juce::ScopedLock sl (odd->getPrivateParamsLock());
            odd->getPrivateParamTree().setProperty ("uiWidth", 5500, nullptr);
            odd->getPrivateParamTree().setProperty ("uiHeight", 4000, nullptr);
        }
        ok &= write (folder, "odd-sizes.bin", blockOf (*odd));
    }

    return ok ? 0 : 1;
}
