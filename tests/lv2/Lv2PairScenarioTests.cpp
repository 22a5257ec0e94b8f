// The pair's lifecycle scenarios (tests/scenarios) in the lilv host. The plug-in's registry lives as
// long as the process: ctest runs every row in a process of its own.
#include "Lv2HostProject.h"

#include <gtest/gtest.h>

namespace
{
    class PairScenario : public ::testing::TestWithParam<scenarios::Scenario>
    {
    };
}

TEST_P (PairScenario, SoundsAsTheUserLeftIt)
{
    Lv2HostProject project;
    scenarios::play (GetParam(), project);
}

INSTANTIATE_TEST_SUITE_P (Lilv, PairScenario, ::testing::ValuesIn (scenarios::pairScenarios()),
                          [] (const auto& row) { return row.param.name; });
