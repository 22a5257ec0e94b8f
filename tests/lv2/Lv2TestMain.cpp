/*
 * Runs the LV2 tests with Google Test. A global environment creates the one shared installation
 * before the first test and destroys it after the last, and installation() hands that object to
 * every test. Messages the bundle logs go to failedassertions.
 */
#include "BundleLog.h"
#include "Lv2Tests.h"

#include <gtest/gtest.h>

namespace
{
    std::unique_ptr<lv2host::Installation> theInstallation;

    // Installs the bundle once per test program, as a host scans LV2_PATH once.
    class InstallationEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            theInstallation = std::make_unique<lv2host::Installation> (TANDRELLE_LV2_BUNDLE, TANDRELLE_LV2_URI);
        }

        void TearDown() override { theInstallation.reset(); }
    };
}

// What the bundle logs; see BundleLog.h.
extern "C" void tandrelle_lv2_tests_log (const char* message)
{
    failedassertions::logged (message, "an assertion of JUCE's or the plug-in's in the bundle");
}

lv2host::Installation& lv2tests::installation()
{
    // Valid only between the environment's SetUp and TearDown, which is to say only inside tests.
    return *theInstallation;
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new InstallationEnvironment);

    // The testsRun calls bracket RUN_ALL_TESTS exactly.
    failedassertions::testsRun (true);
    const auto result = RUN_ALL_TESTS();
    failedassertions::testsRun (false);
    return result;
}
