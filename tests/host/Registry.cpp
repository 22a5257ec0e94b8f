/*
 * Helpers that read and drive the process-wide registry for tests: its map and keys, registration
 * of instances, an instance's time stamp, the role that a given set of map entries gives an
 * instance, and a state block with a chosen identity.
 */
#include "Registry.h"

namespace testhost
{
    TandrelleSharedMemory& registry()
    {
        // The static handle holds a reference to the shared object until the end of the process,
        // so it is not torn down when the last instance lets go of it between tests.
        static juce::SharedResourcePointer<TandrelleSharedMemory> handle;
        return *handle;
    }

    MapEntries mapEntries()
    {
        return registry().instanceMap.getEntries();
    }

    std::vector<long long> mapKeys()
    {
        std::vector<long long> keys;

        for (const auto& entry : mapEntries())
            keys.push_back (entry.first);

        return keys;
    }

    void registerInstances (std::initializer_list<PluginInstance*> instances)
    {
        // Every instance saves before one settle, as a host saving a project does, so the message
        // thread runs only after all have registered.
        for (auto* instance : instances)
            instance->saveClassInfo();

        settle();
    }

    void registerInstance (PluginInstance& instance)
    {
        registerInstances ({ &instance });
    }

    long long timeStampOf (PluginInstance& instance)
    {
        const juce::ScopedLock sl (instance.processor().getPrivateParamsLock());
        return (long long) (juce::int64) instance.processor().getPrivateParamTree().getProperty ("instanceCreatedTs");
    }

    InstanceRole roleGivenBy (const MapEntries& entries, PluginInstance& instance)
    {
        // A bypassed instance is inactive whatever the map holds.
        if (instance.processor().isBypassed())
            return InstanceRole::inactive;

        // Entries come ordered by time stamp, so an instance's position gives its role: with
        // entries 100, 200 and 300, the uuid stored under 300 is at position 2 and so is inactive,
        // and a uuid missing from the map is inactive too.
        int position = 0;

        for (const auto& entry : entries)
        {
            if (entry.second == instance.processor().getUuid())
                return position == 0 ? InstanceRole::primary : position == 1 ? InstanceRole::secondary : InstanceRole::inactive;

            ++position;
        }

        return InstanceRole::inactive;
    }

    ClassInfo stateWithIdentity (PluginInstance& instance, long long timeStamp, const juce::String& uuid)
    {
        // The instance's current state is taken as a base, and only the time stamp and uuid in
        // privateParams are changed.
        const auto block = instance.saveClassInfo().state();
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

        auto* privateParams = xml->getChildByName ("privateParams");
        privateParams->setAttribute ("instanceCreatedTs", juce::String (timeStamp));
        privateParams->setAttribute ("uuid", uuid);

        juce::MemoryBlock changed;
        juce::AudioProcessor::copyXmlToBinary (*xml, changed);

        ClassInfo info;
        // The rewritten block is stored under "jucePluginState", the key under which the class
        // info carries the plug-in state.
        info.dictionary.set ("jucePluginState", juce::var (changed));
        return info;
    }
}
