#include "BundleLog.h"
#include "Lv2Tests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iostream>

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

    std::atomic<bool> testsRunning { false };
    std::atomic<int> expectingAssertions { 0 };
    std::atomic<int> failedAssertions { 0 };
}

// Each failed assertion of the bundle fails the test that reached it, on whatever thread, unless the
// test expects it. Once the tests have run, what the bundle still logs as it unloads is only shown.
extern "C" void tandrelle_lv2_tests_log (const char* message)
{
    std::cerr << message << std::endl;

    constexpr const char assertion[] = "JUCE Assertion failure";

    if (std::strncmp (message, assertion, sizeof (assertion) - 1) != 0)
        return;

    ++failedAssertions;

    if (testsRunning && lv2tests::ExpectedAssertions::active() == 0)
        ADD_FAILURE() << message << " (an assertion of JUCE's or the plug-in's failed in the bundle)";
}

lv2tests::ExpectedAssertions::ExpectedAssertions() : loggedBefore (failedAssertions.load()) { ++expectingAssertions; }
lv2tests::ExpectedAssertions::~ExpectedAssertions() { --expectingAssertions; }
int lv2tests::ExpectedAssertions::logged() const noexcept { return failedAssertions.load() - loggedBefore; }
int lv2tests::ExpectedAssertions::active() noexcept { return expectingAssertions.load(); }

lv2host::Installation& lv2tests::installation()
{
    return *theInstallation;
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new InstallationEnvironment);

    testsRunning = true;
    const auto result = RUN_ALL_TESTS();
    testsRunning = false;
    return result;
}
