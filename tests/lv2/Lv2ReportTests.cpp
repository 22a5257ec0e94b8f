#include "Lv2Project.h"
#include "Lv2Tests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>

// An LV2 host knows of the plug-in's parameters only what the plug-in reports on its control output,
// besides what it set itself: a value it was never told it shows, saves and automates wrongly. Each
// test runs in a process of its own, with one instance at a time.
namespace
{
    using lv2host::Instance;
    using lv2tests::Project;

    using Values = std::map<std::string, float>;

    const Values defaults { { "bypass", 0.0f }, { "gainL", 0.0f }, { "mutedL", 0.0f }, { "gainR", 0.0f }, { "mutedR", 1.0f } };

    // Some values away from their defaults, some at them; the two mutes as exclusive mute pairs them.
    const Values saved { { "bypass", 0.0f }, { "gainL", -3.5f }, { "mutedL", 1.0f }, { "gainR", 0.0f }, { "mutedR", 0.0f } };

    // The host shows what it is told while the user still looks at it.
    constexpr auto reportDeadline = std::chrono::milliseconds (100);

    std::string toldSoFar (const Instance& instance)
    {
        std::ostringstream text;

        for (const auto& [id, value] : defaults)
        {
            const auto reported = instance.reportedParameter (id);
            text << ' ' << id << '=' << (reported ? std::to_string (*reported) : "nothing");
        }

        return text.str();
    }

    ::testing::AssertionResult reportsWithinTheDeadline (Project& project, const Instance& instance, const Values& values)
    {
        const auto allTold = [&]
        {
            for (const auto& [id, value] : values)
                if (instance.reportedParameter (id) != std::optional<float> (value))
                    return false;

            return true;
        };

        if (lv2host::renderUntil ([&] { project.renderBlock(); }, allTold, reportDeadline))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "within " << reportDeadline.count() << " ms the host was told" << toldSoFar (instance);
    }

    // The state that an instance of its own saves once the host has set it to the saved values; the
    // instance is gone when it returns.
    lv2host::SavedState savedState()
    {
        Project maker;
        auto& instance = maker.addTrack();

        for (const auto& [id, value] : saved)
            if (value != defaults.at (id))
                instance.setParameter (id, value);

        EXPECT_TRUE (maker.settlesTo ({ 0.0f }));
        EXPECT_TRUE (maker.holds ({ 0.0f }));
        return instance.saveState();
    }

    enum class Restore { none, beforeTheFirstBlock, intoARunningInstance };
}

TEST (Lv2Reports, TheHostIsToldEveryValueItDoesNotKnowAndThenNothing)
{
    const auto state = savedState();
    ASSERT_FALSE (::testing::Test::HasFailure());

    struct Case
    {
        const char* what;
        Restore restore;
        const Values& told;
    };

    const Case cases[] = {
        { "a fresh instance, from its first block", Restore::none, defaults },
        { "a state restored before the first block, as a host opens a project", Restore::beforeTheFirstBlock, saved },
        { "a state restored into an instance that has run", Restore::intoARunningInstance, saved },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Project project;
        auto& instance = project.addTrack();

        if (c.restore == Restore::beforeTheFirstBlock)
            instance.restoreState (state);

        if (c.restore == Restore::intoARunningInstance)
        {
            // Whatever it tells of itself first, it has told by now.
            lv2host::renderUntil ([&] { project.renderBlock(); }, [&] { return (bool) project.quietFor (instance); });
            instance.restoreState (state);
        }

        EXPECT_TRUE (reportsWithinTheDeadline (project, instance, c.told));
        EXPECT_TRUE (project.quietFor (instance)) << "after the reports";
    }
}
