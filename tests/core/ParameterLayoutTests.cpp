#include "TestHost.h"

#include <gtest/gtest.h>

namespace
{
    struct ParameterCase
    {
        const char* id;
        const char* name;
        float defaultValue;
    };
}

TEST (ParameterLayout, FiveParametersInOrderWithTheirNamesAndDefaults)
{
    testhost::PluginInstance instance;
    const auto& parameters = instance.processor().getParameters();

    const ParameterCase expected[] = {
        { "bypass", "Bypass", 0.0f },
        { "gainL", "L Gain", 0.0f },
        { "mutedL", "L Muted", 0.0f },
        { "gainR", "R Gain", 0.0f },
        { "mutedR", "R Muted", 1.0f },
    };

    ASSERT_EQ (parameters.size(), 5);

    for (int i = 0; i < 5; ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), expected[i].id);
        EXPECT_EQ (parameter->getName (100), expected[i].name);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_FLOAT_EQ (instance.parameter (expected[i].id), expected[i].defaultValue) << expected[i].id;
    }
}
