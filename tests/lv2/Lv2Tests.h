#pragma once

#include "Lv2Host.h"

namespace lv2tests
{
    // The bundle copied into a temporary LV2_PATH and loaded by lilv, shared by all tests.
    lv2host::Installation& installation();
}
