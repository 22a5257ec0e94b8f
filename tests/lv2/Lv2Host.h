#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// A small LV2 host built on lilv, without JUCE: it loads the plug-in's installed bundle the way a
// Linux host does, so these tests see only what a host sees (ports, parameters as patch messages,
// saved state through the state interface).
namespace lv2host
{
    // The host's URI <-> URID table; the plug-in maps URIs from its own message thread as well.
    class UridTable
    {
    public:
        UridTable();

        LV2_URID map (const char* uri);
        const char* unmap (LV2_URID urid);

        LV2_URID_Map* mapFeature() { return &mapData; }
        LV2_URID_Unmap* unmapFeature() { return &unmapData; }

    private:
        std::mutex lock;
        std::unordered_map<std::string, LV2_URID> ids;
        std::deque<std::string> uris; // a deque keeps the strings in place as it grows
        LV2_URID_Map mapData;
        LV2_URID_Unmap unmapData;
    };

    // A temporary LV2_PATH holding a copy of the bundle in its installed layout, loaded into a lilv
    // world. One per test program: the plug-in's module is loaded once per process, like in a host.
    class Installation
    {
    public:
        Installation (const std::filesystem::path& builtBundle, const std::string& pluginUri);
        ~Installation();

        const std::filesystem::path& lv2Path() const { return folder; }
        LilvWorld* world() const { return lilvWorld; }
        const LilvPlugin* plugin() const { return lilvPlugin; }
        UridTable& urids() { return table; }

    private:
        std::filesystem::path folder;
        LilvWorld* lilvWorld = nullptr;
        const LilvPlugin* lilvPlugin = nullptr;
        UridTable table;
    };

    // A saved state, as the host keeps it with its project.
    using SavedState = std::shared_ptr<LilvState>;

    // One instance of the plug-in with all its ports connected to buffers of the host.
    class Instance
    {
    public:
        Instance (Installation& installation, double sampleRate = 48000.0, uint32_t maxBlockLength = 512);
        ~Instance();

        Instance (const Instance&) = delete;
        Instance& operator= (const Instance&) = delete;

        // Sets a parameter as a host does: a patch:Set message in the next block's control input.
        void setParameter (const std::string& parameterId, float value);

        // The "enabled" control port, which a host turns off to bypass the plug-in.
        void setEnabled (bool enabled);

        // Runs one block of the given input (one vector per input channel) and returns the output.
        std::vector<std::vector<float>> run (const std::vector<std::vector<float>>& input);

        // A benchmark's block, in two steps so that only the plug-in's own work is timed: first what a
        // host's audio thread does between two blocks (handing the output sequence its room back), then
        // run() itself over what the audio buffers and the control input hold.
        void prepareBlock();
        void runBlock (uint32_t numSamples);

        // What a benchmark changes between two timed blocks, as a host's audio thread would, without
        // allocating or locking: a channel's input, a control port's value (through the pointer that
        // controlInput() answers, nullptr if there is no such port), and the control input, which then
        // holds one patch:Set or nothing until it is written again.
        void fillInput (uint32_t channel, const float* samples, uint32_t numSamples);
        float* controlInput (const std::string& symbol);
        void putParameterChange (LV2_URID property, float value);
        void clearControlInput();

        // The property that a parameter's patch:Set names. Mapping it locks and may allocate, so a
        // benchmark looks it up before its blocks.
        LV2_URID parameterProperty (const std::string& parameterId);

        // How many events the plug-in wrote into its control output during the latest run().
        size_t numOutputEvents() const { return outputEvents; }

        // The latest value the plug-in reported for a parameter in its control output, if any.
        std::optional<float> reportedParameter (const std::string& parameterId) const;

        SavedState saveState();
        void restoreState (const SavedState& state);

        // The plug-in's own state property, "<uri>:StateString", as its state interface stores it, and
        // a restore through that interface of a state holding only this text; answers the status.
        std::string savedStateString();
        LV2_State_Status restoreStateString (const std::string& text);

        uint32_t numAudioInputs() const { return (uint32_t) audioInputs.size(); }
        uint32_t numAudioOutputs() const { return (uint32_t) audioOutputs.size(); }

    private:
        struct AtomBuffer
        {
            explicit AtomBuffer (size_t bytes) : storage ((bytes + 7) / 8 + 1) {}
            LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (storage.data()); }
            size_t capacity() const { return storage.size() * 8; }
            std::vector<uint64_t> storage; // 64-bit words: atoms must be 8-byte aligned
        };

        struct ControlPort
        {
            uint32_t index;
            std::string symbol;
            bool isInput;
            float value;
        };

        void writeControlInput();

        // The control input as one sequence of what body forges, every event at the block's start.
        template <typename Body>
        void forgeControlInput (Body&& body);

        void forgeParameterSet (LV2_URID property, float value);
        void readControlOutput();

        static const void* portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type);
        static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type);

        Installation& installation;
        UridTable& urids;
        std::string pluginUri;

        const LV2_State_Interface* stateInterface() const;

        uint32_t maxBlockLength;
        int32_t minBlockLengthOption = 0;
        int32_t blockLengthOption;
        int32_t sequenceSizeOption = 0;
        std::vector<LV2_Options_Option> options;
        std::vector<LV2_Feature> featureStorage;
        std::vector<const LV2_Feature*> features;

        LilvInstance* instance = nullptr;

        std::vector<uint32_t> audioInputs, audioOutputs;
        std::vector<std::vector<float>> audioInputBuffers, audioOutputBuffers;
        std::deque<ControlPort> controlPorts;
        std::unique_ptr<AtomBuffer> controlIn, controlOut;
        std::vector<std::pair<std::string, float>> pendingParameters;
        std::map<std::string, float> reported;
        size_t outputEvents = 0;
        LV2_URID chunkType = 0;
        LV2_URID patchSet = 0, patchProperty = 0, patchValue = 0;
        LV2_Atom_Forge forge; // initialised once: its set-up maps URIs, which locks and allocates
    };

    // Runs `render` (one block through every instance of the test) until `done` holds or the deadline
    // passes; the plug-in's message thread delivers some changes asynchronously meanwhile.
    bool renderUntil (const std::function<void()>& render, const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds (5));

    // A stereo test signal: two sines of different frequency, so that swapped channels show.
    std::vector<std::vector<float>> testSignal (uint32_t numSamples, uint32_t offset = 0);
}
