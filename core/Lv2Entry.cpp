// The plug-in's LV2 entry point. JUCE's LV2 wrapper does all the work; its own entry point is compiled
// under another name (see CMakeLists.txt), and this one hands out its descriptor with one change: a
// saved state is checked before the wrapper decodes it.
//
// The wrapper keeps the state as the text "<size>.<characters>" and allocates the size before the dot
// before it reads anything, so a damaged size (negative, beyond 32 bits, or far more than the text
// holds) throws std::bad_alloc through the host's C call or makes every restore allocate and clear
// gigabytes. Such a text is refused with an error status and the instance keeps its state.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

extern "C" const LV2_Descriptor* tandrelle_juce_lv2_descriptor (uint32_t index);

namespace
{
    const LV2_Descriptor& wrapper()
    {
        static const LV2_Descriptor& descriptor = *tandrelle_juce_lv2_descriptor (0);
        return descriptor;
    }

    const LV2_State_Interface& wrapperState()
    {
        static const auto& state = *static_cast<const LV2_State_Interface*> (wrapper().extension_data (LV2_STATE__interface));
        return state;
    }

    // Whether a state text declares, in plain decimal digits before its first dot, a size that the
    // characters after the dot can hold at six bits each. The text ends at a zero byte or after length bytes.
    bool declaresSizeItHolds (const char* text, size_t length)
    {
        const auto* end = text + length;
        const auto* dot = static_cast<const char*> (std::memchr (text, '.', length));

        if (dot == nullptr || dot == text)
            return false;

        const auto* zero = static_cast<const char*> (std::memchr (dot, '\0', (size_t) (end - dot)));
        const auto numCharacters = (unsigned long long) ((zero != nullptr ? zero : end) - (dot + 1));
        const auto largestSize = std::min ((unsigned long long) std::numeric_limits<int>::max(), numCharacters * 6 / 8);

        unsigned long long size = 0;

        for (const auto* c = text; c != dot; ++c)
        {
            if (*c < '0' || *c > '9')
                return false;

            size = size * 10 + (unsigned long long) (*c - '0');

            if (size > largestSize)
                return false;
        }

        return true;
    }

    // The URIDs under which each instance's host keeps the state text, mapped when the instance is made:
    // a host need not offer its URID map to a restore.
    class StateKeys
    {
    public:
        struct Keys
        {
            LV2_URID text = 0, stringType = 0;
        };

        void add (LV2_Handle instance, const LV2_Feature* const* features)
        {
            for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
            {
                if (std::strcmp ((*feature)->URI, LV2_URID__map) != 0)
                    continue;

                const auto& map = *static_cast<const LV2_URID_Map*> ((*feature)->data);
                const Keys keys { map.map (map.handle, (std::string (wrapper().URI) + ":StateString").c_str()),
                                  map.map (map.handle, LV2_ATOM__String) };

                const std::lock_guard<std::mutex> guard (lock);
                byInstance[instance] = keys;
                return;
            }
        }

        void remove (LV2_Handle instance)
        {
            const std::lock_guard<std::mutex> guard (lock);
            byInstance.erase (instance);
        }

        Keys find (LV2_Handle instance)
        {
            const std::lock_guard<std::mutex> guard (lock);
            const auto it = byInstance.find (instance);
            return it != byInstance.end() ? it->second : Keys {};
        }

    private:
        std::mutex lock;
        std::unordered_map<LV2_Handle, Keys> byInstance;
    };

    StateKeys& stateKeys()
    {
        static StateKeys keys;
        return keys;
    }

    // A text the wrapper would trip over. Anything else, a missing text included, is the wrapper's to judge.
    bool holdsDamagedText (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
    {
        const auto keys = stateKeys().find (instance);
        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const auto* text = keys.text != 0 ? retrieve (handle, keys.text, &size, &type, &flags) : nullptr;

        return text != nullptr && type == keys.stringType && ! declaresSizeItHolds (static_cast<const char*> (text), size);
    }

    LV2_State_Status restore (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                              uint32_t flags, const LV2_Feature* const* features)
    {
        try
        {
            if (holdsDamagedText (instance, retrieve, handle))
                return LV2_STATE_ERR_UNKNOWN;

            return wrapperState().restore (instance, retrieve, handle, flags, features);
        }
        catch (...)
        {
            // Nothing may cross the host's C call; the instance keeps the state it had.
            return LV2_STATE_ERR_UNKNOWN;
        }
    }

    LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    {
        auto* instance = wrapper().instantiate (&wrapper(), sampleRate, bundlePath, features);

        if (instance != nullptr)
            stateKeys().add (instance, features);

        return instance;
    }

    void cleanup (LV2_Handle instance)
    {
        stateKeys().remove (instance);
        wrapper().cleanup (instance);
    }

    const void* extensionData (const char* uri)
    {
        static const LV2_State_Interface state { wrapperState().save, restore };

        // Everything else, the build's turtle dump included, is the wrapper's.
        return std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : wrapper().extension_data (uri);
    }
}

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descriptor = []
    {
        auto copy = wrapper();
        copy.instantiate = instantiate;
        copy.cleanup = cleanup;
        copy.extension_data = extensionData;
        return copy;
    }();

    return index == 0 ? &descriptor : nullptr;
}
