#pragma once

#include "FailedAssertions.h"
#include "Lv2Host.h"

namespace lv2tests
{
    // The bundle copied into a temporary LV2_PATH and loaded by lilv, shared by all tests.
    lv2host::Installation& installation();

    // While one lives, failed assertions of the bundle's JUCE or the plug-in's fail no test (see
    // FailedAssertions.h).
    using ExpectedAssertions = failedassertions::ExpectedAssertions;
}
