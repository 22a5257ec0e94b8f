#pragma once

#include "FailedAssertions.h"
#include "core/PluginProcessor.h"
#include "core/remote.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// A small host of our own: it does to a LocalProcessor what an Audio Unit host does through JUCE's
// plug-in wrapper, or, for an instance opened as LV2, what JUCE's LV2 wrapper does. The message thread
// is the test's main thread (see TestMain.cpp); opening, saving, restoring and closing may also be
// done from other threads, as hosts do.
namespace testhost
{
    // While one lives, failed assertions of JUCE's or the plug-in's fail no test (see FailedAssertions.h).
    using ExpectedAssertions = failedassertions::ExpectedAssertions;

    // Runs the message loop until pred holds or the timeout passes; answers whether pred held.
    bool pumpUntil (const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds (5));

    // Runs the message loop for a while, delivering posted calls and value notifications.
    void pumpFor (std::chrono::milliseconds duration);

    // Runs the message loop until every call posted so far has been delivered.
    void settle();

    // The class-info dictionary in which an Audio Unit host keeps an instance's state.
    struct ClassInfo
    {
        juce::NamedValueSet dictionary;

        bool hasState() const { return dictionary.contains ("jucePluginState"); }
        juce::MemoryBlock state() const;
    };

    // The plug-in format whose wrapper opens an instance.
    enum class Format { audioUnit, lv2 };

    class PluginInstance
    {
    public:
        // Opens an instance as the wrapper does: creates the processor, activates its buses with the
        // given main layout (mono or stereo in and out) and, as an Audio Unit, attaches to its bypass
        // parameter. An LV2 instance has none: its host's on/off switch comes with every block.
        explicit PluginInstance (const juce::AudioChannelSet& layout = juce::AudioChannelSet::stereo(),
                                 Format format = Format::audioUnit);

        // Closes the instance: the view first, if open, then the processor.
        ~PluginInstance();

        LocalProcessor& processor() { return *plugin; }
        RemoteProcessor& proxy() { return plugin->getRemoteProcessor(); }

        // Initialise / uninitialise.
        void prepare (double sampleRate = 44100.0, int maximumBlockSize = 512);
        void release();

        // One render call on the calling thread, under the processor's callback lock.
        void render (juce::AudioBuffer<float>& buffer);

        // One render call as JUCE's LV2 wrapper makes it: processBlock while the host's "enabled" port
        // is on, processBlockBypassed while it is off. render is a call with the port on.
        void renderInLv2Host (juce::AudioBuffer<float>& buffer, bool enabledPort);

        // The host saves and restores the class-info dictionary.
        ClassInfo saveClassInfo();
        void restoreClassInfo (const ClassInfo& info);

        // The host sets the track's context name.
        void setTrackName (const juce::String& name);

        // The Audio Unit host's bypass switch, mapped to the processor's bypass parameter.
        void setHostBypass (bool shouldBeBypassed);

        // The host opens and closes the plug-in's view (message thread).
        juce::AudioProcessorEditor* openView();
        void closeView();
        juce::AudioProcessorEditor* view() { return editor.get(); }

        // A parameter changed as host automation would change it (any thread, the render thread
        // included: naming the parameter allocates nothing).
        void automate (juce::StringRef parameterID, float valueInItsOwnUnits);
        float parameter (const juce::String& parameterID);

        int role() { return (int) plugin->getInstanceRole().getValue(); }

    private:
        std::unique_ptr<LocalProcessor> plugin;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };

    // A render thread: renders blocks of a steady signal into an instance until stopped.
    class RenderThread
    {
    public:
        RenderThread (PluginInstance& instance, int blockSize = 256, float amplitude = 0.5f);
        ~RenderThread();

        void stop();
        long long blocksRendered() const { return blocks.load(); }

    private:
        PluginInstance& instance;
        std::atomic<bool> running { true };
        std::atomic<long long> blocks { 0 };
        std::thread thread;
    };

    // A stereo (or mono) buffer holding a sine of the given amplitude over whole periods.
    juce::AudioBuffer<float> sineBlock (int numChannels, int numSamples, float amplitude, int periods = 4);

    // Renders one block of signal through the instance and answers whether any of it comes out.
    bool isAudible (PluginInstance& instance);

    // A buffer with every sample at the given value.
    juce::AudioBuffer<float> constantBlock (int numChannels, int numSamples, float value);
}
