#pragma once

#include "Registry.h"

#include <map>
#include <string>
#include <vector>

namespace testhost
{
    // A subscriber of an instance map, for as long as it lives, that keeps the map as each notification
    // found it. Recorders that share a log also write their names into it as they hear, so that the log
    // tells the order in which the map called them.
    class MapRecorder : public MapSubscriber
    {
    public:
        using Map = InstanceMap<long long, juce::String>;
        using Entries = std::map<long long, juce::String>;

        // Of the process's registry, unless another map is given.
        explicit MapRecorder (Map& map = registry().instanceMap);
        MapRecorder (Map& map, std::string& sharedLog, std::string name);
        ~MapRecorder() override;

        void instanceMapUpdated() override;

        std::vector<Entries> seen;

    private:
        Map& map;
        std::string* log = nullptr;
        std::string name;
    };
}
