#pragma once

#include "Lv2Host.h"

namespace lv2tests
{
    // The bundle copied into a temporary LV2_PATH and loaded by lilv, shared by all tests.
    lv2host::Installation& installation();

    // While one lives, failed assertions of the bundle's JUCE or the plug-in's are logged but fail no
    // test: for a test that hands the plug-in input that JUCE asserts on (values that are not numbers, say).
    class ExpectedAssertions
    {
    public:
        ExpectedAssertions();
        ~ExpectedAssertions();

        // How many failed since this one was made.
        int logged() const noexcept;

        static int active() noexcept;

    private:
        const int loggedBefore;
    };
}
