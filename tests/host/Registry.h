#pragma once

#include "TestHost.h"

#include <initializer_list>
#include <map>
#include <vector>

// The way the tests reach the process's registry, the record that every instance of the test program
// shares, and register instances in it.
namespace testhost
{
    using MapEntries = std::map<long long, juce::String>;

    // The process's registry. The plug-in's module holds it from load to unload, as in a host, so the
    // values that earlier instances left stay in it.
    TandrelleSharedMemory& registry();

    MapEntries mapEntries();
    std::vector<long long> mapKeys();

    // Saves the instances one after another, as a host saves a project, which registers each; then the
    // message thread has its turn, where the roles that the saves gave take effect.
    void registerInstances (std::initializer_list<PluginInstance*> instances);
    void registerInstance (PluginInstance& instance);

    long long timeStampOf (PluginInstance& instance);

    // The role that an instance's place in the map gives it: the first entry's is the primary, the
    // second's the secondary; later entries, instances not in the map and bypassed ones are inactive.
    InstanceRole roleGivenBy (const MapEntries& entries, PluginInstance& instance);

    // A saved state of the given instance with its identity replaced, as a host would hand back for a
    // project saved elsewhere: restored, it enters the instance into the map under that identity.
    ClassInfo stateWithIdentity (PluginInstance& instance, long long timeStamp, const juce::String& uuid);
}
