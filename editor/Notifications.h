#pragma once

#include "../core/TandrelleSharedMemory.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Notifications
{
    // Made when the module loads, so the registry lives from then until the module unloads,
    // shared by every instance opened in between.
    inline juce::SharedResourcePointer<TandrelleSharedMemory> sharedMem;
}
