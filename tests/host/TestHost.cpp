/*
 * Drives a LocalProcessor the way a host would. It pumps the message loop, creates instances
 * through createPluginFilter under a lock, renders blocks under the processor's callback lock, and
 * keeps state as one entry of a class-info dictionary. It also makes test signals. settle builds
 * on pumpUntil and handoff::anyPending. RenderThread calls PluginInstance::render on its own
 * thread until stopped, so the instance must outlive it.
 */
#include "TestHost.h"

#include "core/JuceCompat.h"

#include <cmath>
#include <mutex>

namespace testhost
{
    bool pumpUntil (const std::function<bool()>& pred, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;

        // The predicate is checked before the deadline, so one that already holds answers true
        // even with a zero timeout; each pass gives the loop at most 5 ms.
        while (! pred())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    void pumpFor (std::chrono::milliseconds duration)
    {
        const auto deadline = std::chrono::steady_clock::now() + duration;

        // The loop runs in whole 5 ms slices, so it may end a little past the duration.
        while (std::chrono::steady_clock::now() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    void settle()
    {
        // Messages are delivered in order: once a marker posted now has run, so has everything before it,
        // and a further round catches what those calls posted in turn. Work asked for on other threads
        // waits for the message thread's next tick instead of a message.
        for (int round = 0; round < 3; ++round)
        {
            // The result is not checked: after the default five seconds a round moves on whether
            // or not the work was picked up.
            pumpUntil ([] { return ! handoff::anyPending(); });

            // Shared ownership keeps the flag alive inside the posted call even if this round's
            // wait gives up before it runs.
            auto delivered = std::make_shared<std::atomic<bool>> (false);
            juce::MessageManager::callAsync ([delivered] { delivered->store (true); });
            pumpUntil ([&] { return delivered->load(); });
        }
    }

    juce::MemoryBlock ClassInfo::state() const
    {
        // Answers an empty block both when there is no entry and when the entry holds no binary
        // data; restoreClassInfo then does nothing.
        if (const auto* value = dictionary.getVarPointer ("jucePluginState"))
            if (const auto* block = value->getBinaryData())
                return *block;

        return {};
    }

    //==============================================================================
    // The framework's Audio Unit entry point constructs one instance at a time.
    static std::mutex constructionLock;

    PluginInstance::PluginInstance (const juce::AudioChannelSet& layout, Format format)
    {
        {
            const std::lock_guard<std::mutex> lock (constructionLock);

            // JUCE keeps the type of the next instance per thread: set right before this one, reset after.
            if (format == Format::lv2)
                juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);

            plugin.reset (dynamic_cast<LocalProcessor*> (createPluginFilter()));
            // Reset while the lock is still held, so the next construction on this thread starts
            // again from the undefined type.
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        }

        // Every bus is enabled first; a layout the processor rejects leaves the one enableAllBuses
        // produced.
        plugin->enableAllBuses();

        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout);
        buses.outputBuses.add (layout);

        if (plugin->checkBusesLayoutSupported (buses))
            plugin->setBusesLayout (buses);

        // Only an Audio Unit instance has a bypass parameter, and setHostBypass calls through it.
        jassert ((plugin->getBypassParameter() != nullptr) == (format == Format::audioUnit));
    }

    PluginInstance::~PluginInstance()
    {
        // The view goes first because closeView calls editorBeingDeleted on the processor.
        closeView();
        plugin.reset();
    }

    void PluginInstance::prepare (double sampleRate, int maximumBlockSize)
    {
        // The rate and block size are recorded before prepareToPlay, so the processor can read
        // them from inside it.
        plugin->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
        plugin->prepareToPlay (sampleRate, maximumBlockSize);
    }

    void PluginInstance::release()
    {
        plugin->releaseResources();
    }

    void PluginInstance::render (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        const juce::ScopedLock sl (plugin->getCallbackLock());
        plugin->processBlock (buffer, midi);
    }

    void PluginInstance::renderInLv2Host (juce::AudioBuffer<float>& buffer, bool enabledPort)
    {
        juce::MidiBuffer midi;
        const juce::ScopedLock sl (plugin->getCallbackLock());

        if (enabledPort)
            plugin->processBlock (buffer, midi);
        else
            plugin->processBlockBypassed (buffer, midi);
    }

    ClassInfo PluginInstance::saveClassInfo()
    {
        ClassInfo info;
        juce::MemoryBlock block;
        plugin->getStateInformation (block);

        // An empty state adds no entry, so hasState then answers false.
        if (block.getSize() > 0)
            info.dictionary.set ("jucePluginState", juce::var (block));

        return info;
    }

    void PluginInstance::restoreClassInfo (const ClassInfo& info)
    {
        const auto block = info.state();

        if (block.getSize() > 0)
            plugin->setStateInformation (block.getData(), (int) block.getSize());
    }

    void PluginInstance::setTrackName (const juce::String& name)
    {
        plugin->updateTrackProperties (juce_compat::namedTrack (name));
    }

    void PluginInstance::setHostBypass (bool shouldBeBypassed)
    {
        // Normalised values: 1 means bypassed, 0 means playing.
        plugin->getBypassParameter()->setValueNotifyingHost (shouldBeBypassed ? 1.0f : 0.0f);
    }

    juce::AudioProcessorEditor* PluginInstance::openView()
    {
        // Repeated calls return the same editor; createEditorIfNeeded is only called when none is
        // held.
        if (editor == nullptr)
            editor.reset (plugin->createEditorIfNeeded());

        return editor.get();
    }

    void PluginInstance::closeView()
    {
        if (editor != nullptr)
        {
            plugin->editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    void PluginInstance::automate (juce::StringRef parameterID, float valueInItsOwnUnits)
    {
        auto* parameter = plugin->getParameterTree().getParameter (parameterID);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (valueInItsOwnUnits));
    }

    float PluginInstance::parameter (const juce::String& parameterID)
    {
        // The parameter's own value: its listeners, the tree's copy among them, may hear it later.
        auto* parameter = plugin->getParameterTree().getParameter (parameterID);
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    //==============================================================================
    RenderThread::RenderThread (PluginInstance& instanceToRender, int blockSize, float amplitude)
        : instance (instanceToRender),
          thread ([this, blockSize, amplitude]
                  {
                      // The block is built once and copied back before each render, because
                      // processBlock overwrites it in place; the loop itself makes no new buffer.
                      auto buffer = sineBlock (2, blockSize, amplitude);
                      const auto source = buffer;

                      while (running.load())
                      {
                          buffer.makeCopyOf (source, true);
                          instance.render (buffer);
                          // Counted after each render, so a test can see from blocksRendered that
                          // the thread is making progress.
                          blocks.fetch_add (1);
                      }
                  })
    {
    }

    RenderThread::~RenderThread()
    {
        stop();
    }

    void RenderThread::stop()
    {
        // Clearing the flag ends the loop after its current block; the joinable check lets the
        // destructor follow an explicit stop.
        running.store (false);

        if (thread.joinable())
            thread.join();
    }

    //==============================================================================
    juce::AudioBuffer<float> sineBlock (int numChannels, int numSamples, float amplitude, int periods)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * periods * i / numSamples));

        return buffer;
    }

    bool isAudible (PluginInstance& instance)
    {
        auto block = sineBlock (2, 512, 0.5f);
        instance.render (block);
        // Only channel 0 is measured; an input of amplitude 0.5 has an RMS of about 0.35, far
        // above the 1e-4 floor.
        return block.getRMSLevel (0, 0, block.getNumSamples()) > 1.0e-4f;
    }

    juce::AudioBuffer<float> constantBlock (int numChannels, int numSamples, float value)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, numSamples);

        return buffer;
    }
}
