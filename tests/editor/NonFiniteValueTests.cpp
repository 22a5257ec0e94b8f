#include "EditorTestSupport.h"

#include "Watchdog.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

// A value that is not a number, or an infinity, reaching a parameter while the window is open: the gain
// slider and its attachment once handed such a value to each other without end, and a NaN "bypass" made
// the next save convert a NaN to an integer.
namespace
{
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    const char* const parameterIds[] = { "bypass", "gainL", "mutedL", "gainR", "mutedR" };

    struct Snapshot
    {
        std::vector<float> parameters;
        double leftSlider, rightSlider;
        juce::MemoryBlock state;

        bool operator== (const Snapshot& other) const
        {
            return parameters == other.parameters && leftSlider == other.leftSlider
                && rightSlider == other.rightSlider && state == other.state;
        }
    };

    Snapshot snapshotOf (testhost::PluginInstance& instance, PluginProcessorEditor& editor)
    {
        Snapshot s;

        for (const auto* id : parameterIds)
            s.parameters.push_back (instance.parameter (id));

        s.leftSlider = editor.mainPanel.leftChannelPanel.channelContainer.gainSlider.getValue();
        s.rightSlider = editor.mainPanel.rightChannelPanel.channelContainer.gainSlider.getValue();
        s.state = instance.saveClassInfo().state();
        return s;
    }

    void PrintTo (const Snapshot& s, std::ostream* os)
    {
        for (size_t i = 0; i < s.parameters.size(); ++i)
            *os << parameterIds[i] << ' ' << s.parameters[i] << ", ";

        *os << "sliders " << s.leftSlider << " and " << s.rightSlider << ", state of " << s.state.getSize() << " bytes";
    }
}

TEST (NonFiniteValues, WithTheWindowOpenANaNChangesNothingAndAnInfinityIsHeldAtTheRangesEnd)
{
    testhost::PluginInstance instance;
    instance.prepare();
    instance.automate ("gainL", -3.0f);
    instance.automate ("gainR", 4.0f);
    auto& editor = edtest::openEditor (instance);
    testhost::settle();

    const auto before = snapshotOf (instance, editor);
    const auto savedText = [] (const Snapshot& s) { return juce::AudioProcessor::getXmlFromBinary (s.state.getData(), (int) s.state.getSize())->toString(); };
    ASSERT_FALSE (savedText (before).containsIgnoreCase ("nan"));

    struct Sender
    {
        const char* how;
        std::function<void (juce::RangedAudioParameter&, float)> send;
        std::vector<float> values;
    };

    const Sender senders[] = {
        // Any value beyond the range is held at its end, an infinity too; a normalised infinity is
        // clamped to 0 to 1 by the framework as any normalised value beyond it.
        { "in the parameter's own units, as an LV2 host, automation or the slider's text box sends it",
          [] (juce::RangedAudioParameter& p, float v) { p.setValueNotifyingHost (p.convertTo0to1 (v)); },
          { notANumber, infinity, -infinity } },
        { "normalised, as an Audio Unit host sends it",
          [] (juce::RangedAudioParameter& p, float v) { p.setValueNotifyingHost (v); },
          { notANumber } },
    };

    for (const auto& sender : senders)
    {
        for (const auto* id : parameterIds)
        {
            for (const auto value : sender.values)
            {
                SCOPED_TRACE (std::string (id) + " set to " + std::to_string (value) + " " + sender.how);
                auto& parameter = *instance.processor().getParameterTree().getParameter (id);
                const auto valueBefore = instance.parameter (id);

                {
                    // JUCE asserts on such values (out of the range, a slider's text that is no number).
                    testhost::ExpectedAssertions expected;
                    testhost::Watchdog watchdog (std::chrono::seconds (30), "a non-finite parameter value with the window open");
                    sender.send (parameter, value);
                    testhost::settle();
                }

                if (std::isnan (value))
                {
                    EXPECT_EQ (snapshotOf (instance, editor), before);
                    continue;
                }

                const auto& range = parameter.getNormalisableRange();
                EXPECT_EQ (instance.parameter (id), value > 0.0f ? range.end : range.start);
                EXPECT_FALSE (savedText (snapshotOf (instance, editor)).containsIgnoreCase ("inf"));

                // Back to where the other rows start from.
                parameter.setValueNotifyingHost (parameter.convertTo0to1 (valueBefore));
                testhost::settle();
                EXPECT_EQ (snapshotOf (instance, editor), before);
            }
        }
    }

    instance.closeView();
}
