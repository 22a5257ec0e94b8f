/*
 * A minimal LV2 host for tests, built on lilv. Installation copies the built bundle into a new
 * temporary folder, points LV2_PATH at that folder alone and loads a lilv world from it. Instance
 * instantiates the plug-in with URID map and unmap, buffer-size options and bounded block length,
 * and connects its audio, control and atom ports to buffers it owns. Each run copies the input,
 * forges queued parameter changes into the atom input as patch:Set objects, gives the atom output
 * its room, runs the block, and reads patch:Set messages back into a table of reported values.
 * State goes through lilv's state objects or straight through the plug-in's state interface.
 */
#include "Lv2Host.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace lv2host
{
    namespace fs = std::filesystem;

    //==============================================================================
    UridTable::UridTable()
    {
        mapData.handle = this;
        // The table is passed as each callback's handle, and captureless lambdas convert to the
        // plain function pointers the LV2 structs hold, so the table must stay in place while
        // features refer to it.
        mapData.map = [] (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridTable*> (handle)->map (uri); };
        unmapData.handle = this;
        unmapData.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid) { return static_cast<UridTable*> (handle)->unmap (urid); };
    }

    LV2_URID UridTable::map (const char* uri)
    {
        // The mutex lets the plug-in's threads and the host map and unmap at the same time.
        const std::lock_guard<std::mutex> guard (lock);

        // A URI seen before gets the same ID again; the first new URI gets 1, the second gets 2,
        // and unmap(2) returns the second.
        if (const auto it = ids.find (uri); it != ids.end())
            return it->second;

        uris.emplace_back (uri);
        const auto urid = (LV2_URID) uris.size(); // 0 is reserved for "no URID"
        ids.emplace (uri, urid);
        return urid;
    }

    const char* UridTable::unmap (LV2_URID urid)
    {
        const std::lock_guard<std::mutex> guard (lock);
        // 0 and any ID above the count give null.
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    //==============================================================================
    Installation::Installation (const fs::path& builtBundle, const std::string& pluginUri)
    {
        std::string pattern = (fs::temp_directory_path() / "tandrelle-lv2-XXXXXX").string();

        // mkdtemp creates the folder and replaces the trailing XXXXXX in place, so pattern then
        // holds the folder's path.
        if (mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot make a temporary LV2_PATH");

        folder = pattern;
        // The bundle is copied in as a subfolder with its own name, the layout of an install
        // location.
        fs::copy (builtBundle, folder / builtBundle.filename(), fs::copy_options::recursive);

        // Only this folder: the plug-in must be found through its own bundle, as installed, and
        // nothing else on the machine may answer for it.
        setenv ("LV2_PATH", folder.c_str(), 1);

        lilvWorld = lilv_world_new();
        // load_all reads LV2_PATH, so it has to come after setenv.
        lilv_world_load_all (lilvWorld);

        LilvNode* uri = lilv_new_uri (lilvWorld, pluginUri.c_str());
        // Null when no plug-in has this URI; the tests check plugin() against nullptr.
        lilvPlugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (lilvWorld), uri);
        lilv_node_free (uri);

        // lilv reads a plug-in's data files on first use; the parameters are looked up in the world
        // directly, so read them now.
        if (lilvPlugin != nullptr)
            lilv_plugin_get_num_ports (lilvPlugin);
    }

    Installation::~Installation()
    {
        // The world is freed before its files are removed; a failed removal is ignored.
        lilv_world_free (lilvWorld);
        std::error_code ignored;
        fs::remove_all (folder, ignored);
    }

    //==============================================================================
    Instance::Instance (Installation& inst, double sampleRate, uint32_t maxBlock)
        : installation (inst),
          urids (inst.urids()),
          pluginUri (lilv_node_as_uri (lilv_plugin_get_uri (inst.plugin()))),
          maxBlockLength (maxBlock),
          blockLengthOption ((int32_t) maxBlock)
    {
        const auto* plugin = installation.plugin();
        auto* world = installation.world();

        // One capacity serves both atom buffers and is also given to the plug-in as its sequence
        // size option.
        const auto atomBytes = (size_t) 65536;
        sequenceSizeOption = (int32_t) atomBytes;

        // These types are mapped once here, so forging and reading a block need no new mapping for
        // them.
        const auto intType = urids.map (LV2_ATOM__Int);
        chunkType = urids.map (LV2_ATOM__Chunk);
        patchSet = urids.map (LV2_PATCH__Set);
        patchProperty = urids.map (LV2_PATCH__property);
        patchValue = urids.map (LV2_PATCH__value);
        lv2_atom_forge_init (&forge, urids.mapFeature());

        // Each option's value points at a member of this Instance, which the plug-in may read for
        // as long as it lives.
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlockLengthOption },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &blockLengthOption },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSizeOption },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };

        // Bounded block length carries no data; its presence alone tells the plug-in that no block
        // is longer than the maximum.
        featureStorage = {
            { LV2_URID__map, urids.mapFeature() },
            { LV2_URID__unmap, urids.unmapFeature() },
            { LV2_OPTIONS__options, options.data() },
            { LV2_BUF_SIZE__boundedBlockLength, nullptr },
        };

        for (auto& feature : featureStorage)
            features.push_back (&feature);

        // The feature list ends with a null pointer, as LV2 requires.
        features.push_back (nullptr);

        // The same features.data() is passed again when state is saved or restored, so the vector
        // must not change after this.
        instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());

        if (instance == nullptr)
            throw std::runtime_error ("the plug-in refused to instantiate");

        LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);

        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> defaults (numPorts);
        // Ports without a default get NaN, which is replaced by 0 below.
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

        controlIn = std::make_unique<AtomBuffer> (atomBytes);
        controlOut = std::make_unique<AtomBuffer> (atomBytes);

        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, index);
            const bool isInput = lilv_port_is_a (plugin, port, inputClass);

            // Each audio port gets its own buffer of maxBlockLength zeros; indices are kept in
            // port order, so channel n is the nth audio port of that direction.
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                (isInput ? audioInputs : audioOutputs).push_back (index);
                auto& buffers = isInput ? audioInputBuffers : audioOutputBuffers;
                buffers.emplace_back (maxBlockLength, 0.0f);
                lilv_instance_connect_port (instance, index, buffers.back().data());
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                const auto value = std::isnan (defaults[index]) ? 0.0f : defaults[index];
                // The control's value is connected directly, so setEnabled, controlInput and
                // setPortValue change what the plug-in reads in its next block.
                auto& control = controlPorts.emplace_back (ControlPort { index, lilv_node_as_string (lilv_port_get_symbol (plugin, port)), isInput, value });
                lilv_instance_connect_port (instance, index, &control.value);
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                // Atom inputs are connected to controlIn and atom outputs to controlOut.
                lilv_instance_connect_port (instance, index, (isInput ? controlIn : controlOut)->sequence());
            }
        }

        lilv_node_free (audioClass);
        lilv_node_free (controlClass);
        lilv_node_free (atomClass);
        lilv_node_free (inputClass);

        // Activation comes only after every port is connected.
        lilv_instance_activate (instance);
    }

    Instance::~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    void Instance::setParameter (const std::string& parameterId, float value)
    {
        // Changes wait until the next run, which forges them all, in the order they were set, into
        // that block's control input.
        pendingParameters.emplace_back (parameterId, value);
    }

    void Instance::setEnabled (bool enabled)
    {
        // Sets every control port whose symbol is enabled; with no such port nothing changes.
        for (auto& control : controlPorts)
            if (control.symbol == "enabled")
                control.value = enabled ? 1.0f : 0.0f;
    }

    template <typename Body>
    void Instance::forgeControlInput (Body&& body)
    {
        // Each call writes the atom input from its start, so what the previous block held is
        // replaced, not added to.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (controlIn->sequence()), (uint32_t) controlIn->capacity());

        LV2_Atom_Forge_Frame sequenceFrame;
        // Unit 0 in the sequence header means the events are stamped in frames, as frame_time does
        // below.
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
        body();
        lv2_atom_forge_pop (&forge, &sequenceFrame);
    }

    void Instance::writeControlInput()
    {
        forgeControlInput ([this]
                           {
                               for (const auto& [id, value] : pendingParameters)
                                   forgeParameterSet (parameterProperty (id), value);
                           });

        // Cleared after forging, so each change goes out in one block only.
        pendingParameters.clear();
    }

    void Instance::forgeParameterSet (LV2_URID property, float value)
    {
        LV2_Atom_Forge_Frame objectFrame;
        // Every change is stamped at frame 0, the start of the block.
        lv2_atom_forge_frame_time (&forge, 0);
        // A patch:Set object with the parameter's URID as property and the float as value, the
        // same form readControlOutput accepts.
        lv2_atom_forge_object (&forge, &objectFrame, 0, patchSet);
        lv2_atom_forge_key (&forge, patchProperty);
        lv2_atom_forge_urid (&forge, property);
        lv2_atom_forge_key (&forge, patchValue);
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &objectFrame);
    }

    LV2_URID Instance::parameterProperty (const std::string& parameterId)
    {
        // For example, gainL maps the plug-in URI followed by ":gainL", the parameter URI that the
        // description declares.
        return urids.map ((pluginUri + ":" + parameterId).c_str());
    }

    void Instance::putParameterChange (LV2_URID property, float value)
    {
        // Replaces the atom input with this one change and leaves pendingParameters as they are.
        forgeControlInput ([&] { forgeParameterSet (property, value); });
    }

    void Instance::clearControlInput()
    {
        // Forges an empty sequence, so the plug-in sees no events in the next block.
        forgeControlInput ([] {});
    }

    void Instance::fillInput (uint32_t channel, const float* samples, uint32_t numSamples)
    {
        // At most maxBlockLength samples are copied; channel must index an existing audio input.
        std::copy (samples, samples + std::min (numSamples, maxBlockLength), audioInputBuffers[channel].begin());
    }

    float* Instance::controlInput (const std::string& symbol)
    {
        // Only inputs match, so an output port with the same symbol is skipped; null when nothing
        // matches.
        for (auto& control : controlPorts)
            if (control.isInput && control.symbol == symbol)
                return &control.value;

        return nullptr;
    }

    void Instance::readControlOutput()
    {
        const auto sequenceType = urids.map (LV2_ATOM__Sequence);
        const auto objectType = urids.map (LV2_ATOM__Object);
        const auto setType = urids.map (LV2_PATCH__Set);
        const auto floatType = urids.map (LV2_ATOM__Float);
        const auto uridType = urids.map (LV2_ATOM__URID);
        const auto prefix = pluginUri + ":";

        auto* out = controlOut->sequence();
        outputEvents = 0;

        // If the plug-in wrote nothing, the Chunk type set by prepareBlock is still there, and no
        // events are read.
        if (out->atom.type != sequenceType)
            return;

        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            // Every event counts here, including events that are not parameter reports.
            ++outputEvents;

            if (event->body.type != objectType)
                continue;

            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

            if (object->body.otype != setType)
                continue;

            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value), &value, 0);

            // Only a patch:Set whose property is a URID and whose value is a float is taken.
            if (property == nullptr || value == nullptr || property->type != uridType || value->type != floatType)
                continue;

            const std::string uri = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);

            // Only properties under the plug-in's URI are kept, keyed by the part after the colon;
            // a later report for the same ID replaces the earlier one.
            if (uri.rfind (prefix, 0) == 0)
                reported[uri.substr (prefix.size())] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        }
    }

    std::vector<std::vector<float>> Instance::run (const std::vector<std::vector<float>>& input)
    {
        // The first channel's length sets the block length for all channels.
        const auto numSamples = (uint32_t) input.front().size();

        // A block longer than the buffers, or with a different channel count, is rejected before
        // anything is copied.
        if (numSamples > maxBlockLength || input.size() != audioInputBuffers.size())
            throw std::invalid_argument ("block does not fit the instance");

        for (size_t channel = 0; channel < input.size(); ++channel)
            std::copy (input[channel].begin(), input[channel].end(), audioInputBuffers[channel].begin());

        // The order matters: the control input and the output room are set up before the plug-in
        // runs, and the output is read only after it.
        writeControlInput();
        prepareBlock();
        runBlock (numSamples);
        readControlOutput();

        std::vector<std::vector<float>> output;

        for (const auto& buffer : audioOutputBuffers)
            output.emplace_back (buffer.begin(), buffer.begin() + numSamples);

        return output;
    }

    void Instance::prepareBlock()
    {
        // The output sequence tells the plug-in how much room it has.
        auto* out = controlOut->sequence();
        out->atom.type = chunkType;
        // The size counts the bytes after the atom header: the capacity minus the 8-byte header.
        out->atom.size = (uint32_t) (controlOut->capacity() - sizeof (LV2_Atom));
    }

    void Instance::runBlock (uint32_t numSamples)
    {
        lilv_instance_run (instance, numSamples);
    }

    std::optional<float> Instance::reportedParameter (const std::string& parameterId) const
    {
        if (const auto it = reported.find (parameterId); it != reported.end())
            return it->second;

        return std::nullopt;
    }

    // lilv calls this for each port while saving; it returns the value of the first control port
    // whose symbol matches, input or output, as a float.
    const void* Instance::portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto& me = *static_cast<Instance*> (self);

        for (const auto& control : me.controlPorts)
        {
            if (control.symbol == symbol)
            {
                *size = sizeof (float);
                *type = me.urids.map (LV2_ATOM__Float);
                return &control.value;
            }
        }

        *size = 0;
        *type = 0;
        return nullptr;
    }

    void Instance::setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto& me = *static_cast<Instance*> (self);

        // Only values the size of one float and of float type are applied; anything else is
        // ignored.
        if (size != sizeof (float) || type != me.urids.map (LV2_ATOM__Float))
            return;

        for (auto& control : me.controlPorts)
            if (control.symbol == symbol && control.isInput)
                control.value = *static_cast<const float*> (value);
    }

    SavedState Instance::saveState()
    {
        // The four nulls give no directories for files, and the port values come from portValue.
        auto* state = lilv_state_new_from_instance (installation.plugin(), instance, urids.mapFeature(),
                                                    nullptr, nullptr, nullptr, nullptr,
                                                    &Instance::portValue, this, 0, features.data());

        // The deleter hands the state back to lilv to free.
        return SavedState (state, [] (LilvState* s) { lilv_state_free (s); });
    }

    void Instance::restoreState (const SavedState& state)
    {
        // Restores the plug-in's own state and, through setPortValue, the saved control input
        // values.
        lilv_state_restore (state.get(), instance, &Instance::setPortValue, this, 0, features.data());
    }

    const LV2_State_Interface* Instance::stateInterface() const
    {
        return static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    }

    std::string Instance::savedStateString()
    {
        // Store keeps only the value saved under the plug-in's StateString key; every other key is
        // accepted and dropped.
        struct Store
        {
            LV2_URID key;
            std::string text;
        } store { urids.map ((pluginUri + ":StateString").c_str()), {} };

        const auto storeFn = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t, uint32_t)
        {
            auto& s = *static_cast<Store*> (handle);

            if (key == s.key && size > 0)
                s.text.assign (static_cast<const char*> (value), size - 1); // without the closing zero

            return LV2_STATE_SUCCESS;
        };

        // Calls the plug-in's save directly, without a lilv state object, so the string comes back
        // exactly as the plug-in stored it.
        stateInterface()->save (lilv_instance_get_handle (instance), storeFn, &store, 0, features.data());
        return store.text;
    }

    LV2_State_Status Instance::restoreStateString (const std::string& text)
    {
        struct Retrieve
        {
            LV2_URID key, stringType;
            const std::string& text;
        } retrieve { urids.map ((pluginUri + ":StateString").c_str()), urids.map (LV2_ATOM__String), text };

        const auto retrieveFn = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
        {
            const auto& r = *static_cast<const Retrieve*> (handle);

            // Any other key yields nothing, so the plug-in treats it as missing.
            if (key != r.key)
                return nullptr;

            *size = r.text.size() + 1;
            *type = r.stringType;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return r.text.c_str();
        };

        return stateInterface()->restore (lilv_instance_get_handle (instance), retrieveFn, &retrieve, 0, features.data());
    }

    //==============================================================================
    bool renderUntil (const std::function<void()>& render, const std::function<bool()>& done,
                      std::chrono::milliseconds deadline)
    {
        const auto end = std::chrono::steady_clock::now() + deadline;

        for (;;)
        {
            // render runs at least once, even with a zero deadline, and a 1 ms pause between tries
            // lets the plug-in's other threads catch up.
            render();

            if (done())
                return true;

            if (std::chrono::steady_clock::now() > end)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    std::vector<std::vector<float>> testSignal (uint32_t numSamples, uint32_t offset)
    {
        constexpr double twoPi = 6.283185307179586;
        std::vector<std::vector<float>> signal (2, std::vector<float> (numSamples));

        for (uint32_t i = 0; i < numSamples; ++i)
        {
            // offset carries the phase on from earlier blocks: blocks of 256 at offsets 0, 256 and
            // 512 join into one unbroken signal at 48 kHz.
            const auto t = (double) (offset + i) / 48000.0;
            // Left is a 440 Hz sine at 0.5 and right a 1 kHz sine at 0.25, shifted by 0.3 radians,
            // so the two channels differ and a swap would show.
            signal[0][i] = (float) (0.5 * std::sin (twoPi * 440.0 * t));
            signal[1][i] = (float) (0.25 * std::sin (twoPi * 1000.0 * t + 0.3));
        }

        return signal;
    }
}
