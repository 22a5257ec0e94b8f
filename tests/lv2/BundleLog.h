#pragma once

// What a test build's LV2 bundle logs, JUCE's failed assertions included, goes to the lilv test program
// that loaded it: the program links no JUCE, so it cannot install a logger in the bundle's JUCE as the
// in-process test programs do in theirs. The program exports this function (tests/lv2/CMakeLists.txt)
// and the bundle looks it up by name as it loads (BundleLogger.cpp). It is called on whichever thread
// logs: the host's threads and the plug-in's own message thread alike.
extern "C" void tandrelle_lv2_tests_log (const char* message);

namespace bundlelog
{
    inline constexpr const char* functionName = "tandrelle_lv2_tests_log";

    using Function = decltype (&tandrelle_lv2_tests_log);
}
