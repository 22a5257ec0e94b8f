// The pair's lifecycle scenarios (tests/scenarios) in the test host, the stand-in for an Audio Unit host.
#include "RegistryTest.h"
#include "TestHostProject.h"

namespace
{
    class PairScenario : public testhost::RegistryTest,
                         public ::testing::WithParamInterface<scenarios::Scenario>
    {
    };
}

TEST_P (PairScenario, SoundsAsTheUserLeftIt)
{
    TestHostProject project;
    scenarios::play (GetParam(), project);
}

INSTANTIATE_TEST_SUITE_P (TestHost, PairScenario, ::testing::ValuesIn (scenarios::pairScenarios()),
                          [] (const auto& row) { return row.param.name; });
