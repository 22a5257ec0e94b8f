#pragma once

#include "Registry.h"

#include <gtest/gtest.h>

namespace testhost
{
    // Tests that reach the process's registry. Each starts with an empty instance map, no subscriber
    // and the secondary's values of a fresh registry, and must leave the map empty: the registry lives
    // as long as the test program, and an entry left behind would give later tests' instances wrong
    // roles.
    class RegistryTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;
    };
}
