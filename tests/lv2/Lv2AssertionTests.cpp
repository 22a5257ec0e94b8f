// The lilv program hears of the bundle's failed assertions (BundleLog.h) as the in-process programs hear
// of their own: each one fails the test that reached it, from whichever thread, unless the test expects it.
#include "Lv2Tests.h"
#include "PairScenarios.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

TEST (Lv2Assertions, AnAssertionInTheBundleFailsTheTestUnlessTheTestExpectsIt)
{
    struct Case
    {
        const char* what;
        std::function<void (const std::function<void()>&)> runBlock;
    };

    const Case cases[] = {
        { "a block run on the test's thread", [] (const auto& block) { block(); } },
        { "a block run on a host's audio thread", [] (const auto& block) { std::thread (block).join(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        lv2host::Instance instance (lv2tests::installation());
        const auto input = lv2host::testSignal (256);
        float deviation = 0.0f;

        // A value for a parameter that the plug-in does not have: JUCE's LV2 wrapper asserts on it once,
        // where it reads the block's control input, and ignores it.
        auto unknownParameter = [&]
        {
            instance.setParameter ("noSuchParameter", 1.0f);
            c.runBlock ([&] { deviation = scenarios::deviation ({ input, instance.run (input) }, 1.0f); });
        };

        {
            lv2tests::ExpectedAssertions expected;
            unknownParameter();
            EXPECT_EQ (expected.logged(), 1);
        }

        EXPECT_LE (deviation, scenarios::tolerance);
        EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS (unknownParameter(), "JUCE Assertion failure");
    }
}
