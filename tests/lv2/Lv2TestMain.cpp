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

lv2host::Installation& lv2tests::installation()
{
    return *theInstallation;
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new InstallationEnvironment);
    return RUN_ALL_TESTS();
}
