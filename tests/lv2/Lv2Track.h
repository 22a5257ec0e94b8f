#pragma once

#include "Lv2Host.h"
#include "PairScenarios.h"

#include <memory>
#include <string>

namespace lv2tests
{
    // One track of a host's project: its instance, if it has one yet, the latest block through it, and
    // what the host keeps of the track beside the instance. A track without an instance plays its input
    // unchanged.
    struct Track
    {
        std::string name;
        std::unique_ptr<lv2host::Instance> plugin;
        scenarios::Block last;

        // The host's switch, the "enabled" port, as the host last set it.
        bool switchedOff = false;

        // As saved with the project.
        lv2host::SavedState savedState;
        bool savedSwitchedOff = false;
    };
}
