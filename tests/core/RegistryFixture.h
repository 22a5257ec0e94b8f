#pragma once

#include "TestHost.h"

#include <gtest/gtest.h>

#include <map>

// Tests that reach the process-wide registry. Instances of earlier tests are gone (each test closes
// its own), but the values they left stay, as they do in a host process; each test starts from the
// values it sets here.
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (registry->instanceMap.getEntries().empty());
        ASSERT_TRUE (registry->instanceMap.getSubscribers().empty());
        registry->secondaryMuted.set (true);
        registry->secondaryGain.set (0.0);
        registry->secondaryNotes.set (juce::String());
        testhost::settle();
    }

    void TearDown() override { testhost::settle(); }

    std::vector<long long> mapKeys() const
    {
        std::vector<long long> keys;
        for (const auto& entry : registry->instanceMap.getEntries())
            keys.push_back (entry.first);
        return keys;
    }

    // The role that an instance's place in the map gives it: the first entry's is the primary, the
    // second's the secondary; later entries, instances not in the map and bypassed ones are inactive.
    static InstanceRole roleGivenBy (const std::map<long long, juce::String>& entries, testhost::PluginInstance& instance)
    {
        if (instance.processor().isBypassed())
            return InstanceRole::inactive;

        int position = 0;

        for (const auto& entry : entries)
        {
            if (entry.second == instance.processor().getUuid())
                return position == 0 ? InstanceRole::primary : position == 1 ? InstanceRole::secondary : InstanceRole::inactive;

            ++position;
        }

        return InstanceRole::inactive;
    }

    static long long timeStampOf (testhost::PluginInstance& instance)
    {
        return (long long) (juce::int64) instance.processor().getPrivateParamTree().getProperty ("instanceCreatedTs");
    }

    juce::SharedResourcePointer<TandrelleSharedMemory> registry;
};

// A saved state of the given instance with its identity replaced, as a host would hand back for a
// project saved elsewhere.
inline testhost::ClassInfo stateWithIdentity (testhost::PluginInstance& instance, long long timeStamp, const juce::String& uuid)
{
    const auto block = instance.saveClassInfo().state();
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

    auto* privateParams = xml->getChildByName ("privateParams");
    privateParams->setAttribute ("instanceCreatedTs", juce::String (timeStamp));
    privateParams->setAttribute ("uuid", uuid);

    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);

    testhost::ClassInfo info;
    info.dictionary.set ("jucePluginState", juce::var (changed));
    return info;
}
