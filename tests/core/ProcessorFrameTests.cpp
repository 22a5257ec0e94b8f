#include "RegistryTest.h"

#include <chrono>

using testhost::registry;
using testhost::mapKeys;
using testhost::timeStampOf;

using ProcessorFrame = testhost::RegistryTest;

TEST_F (ProcessorFrame, AFreshInstanceHasItsPrivateTreeInOrderAndStaysOutOfTheMap)
{
    using namespace std::chrono;
    const auto before = duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();
    testhost::PluginInstance instance;
    const auto after = duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();

    auto& tree = instance.processor().getPrivateParamTree();
    ASSERT_EQ (tree.getType().toString(), "privateParams");

    const char* names[] = { "uiHeight", "uiWidth", "internalGain", "xorMute", "uuid", "instanceCreatedTs" };
    ASSERT_EQ (tree.getNumProperties(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (tree.getPropertyName (i).toString(), names[i]);

    EXPECT_TRUE (tree["uiHeight"].isInt());
    EXPECT_EQ ((int) tree["uiHeight"], 400);
    EXPECT_EQ ((int) tree["uiWidth"], 550);
    EXPECT_TRUE (tree["internalGain"].isDouble());
    EXPECT_EQ ((double) tree["internalGain"], 1.0);
    EXPECT_TRUE (tree["xorMute"].isBool());
    EXPECT_TRUE ((bool) tree["xorMute"]);

    const auto uuid = tree["uuid"].toString();
    EXPECT_EQ (uuid.length(), 36);
    EXPECT_TRUE (uuid.matchesWildcard (R"(????????-????-????-????-????????????)", true));
    EXPECT_EQ (instance.processor().getUuid(), uuid);

    EXPECT_TRUE (tree["instanceCreatedTs"].isInt64());
    EXPECT_GE (timeStampOf (instance), before);
    EXPECT_LE (timeStampOf (instance), after);

    EXPECT_EQ (instance.role(), (int) InstanceRole::inactive);
    EXPECT_TRUE (mapKeys().empty());
    EXPECT_EQ (registry().instanceMap.getSubscribers().size(), 1u);
}

TEST_F (ProcessorFrame, EveryInstanceHasItsOwnIdentity)
{
    testhost::PluginInstance a, b;
    EXPECT_NE (a.processor().getUuid(), b.processor().getUuid());
}

TEST_F (ProcessorFrame, CreatingAnInstanceChangesNoOtherRoleAndDestroyingOneMakesTheOthersReEvaluate)
{
    auto first = std::make_unique<testhost::PluginInstance>();
    testhost::PluginInstance second;

    first->saveClassInfo();
    second.saveClassInfo();
    EXPECT_EQ (first->role(), (int) InstanceRole::primary);
    EXPECT_EQ (second.role(), (int) InstanceRole::secondary);

    {
        testhost::PluginInstance third;
        EXPECT_EQ (first->role(), (int) InstanceRole::primary);
        EXPECT_EQ (second.role(), (int) InstanceRole::secondary);
        EXPECT_EQ (third.role(), (int) InstanceRole::inactive);
    }

    EXPECT_EQ (second.role(), (int) InstanceRole::secondary) << "an unregistered instance's end moves nobody";

    first.reset();
    EXPECT_EQ (second.role(), (int) InstanceRole::primary);
    EXPECT_EQ (mapKeys().size(), 1u);
}

TEST_F (ProcessorFrame, DestroyingAnUnregisteredInstanceStillMakesEveryoneReEvaluate)
{
    testhost::PluginInstance registered;
    registered.saveClassInfo();

    // Bypassed and back on without the map noticing: only a re-evaluation brings the role back.
    registered.processor().setInstanceRole (InstanceRole::inactive);
    ASSERT_EQ (registered.role(), (int) InstanceRole::inactive);

    {
        testhost::PluginInstance neverRegistered;
    }

    EXPECT_EQ (registered.role(), (int) InstanceRole::primary);
}

namespace
{
    struct LayoutCase
    {
        const char* name;
        juce::AudioChannelSet input;
        juce::AudioChannelSet output;
        bool hasInputBus;
        bool hasOutputBus;
        bool accepted;
    };
}

TEST (BusLayout, MonoOrStereoWithAnEqualInput)
{
    using S = juce::AudioChannelSet;

    const LayoutCase cases[] = {
        { "mono in, mono out", S::mono(), S::mono(), true, true, true },
        { "stereo in, stereo out", S::stereo(), S::stereo(), true, true, true },
        { "mono in, stereo out", S::mono(), S::stereo(), true, true, false },
        { "stereo in, mono out", S::stereo(), S::mono(), true, true, false },
        { "disabled in, stereo out", S::disabled(), S::stereo(), true, true, false },
        { "no input bus, stereo out", {}, S::stereo(), false, true, false },
        { "stereo in, no output bus", S::stereo(), {}, true, false, false },
        { "stereo in, disabled out", S::stereo(), S::disabled(), true, true, false },
        { "LCR in and out", S::createLCR(), S::createLCR(), true, true, false },
        { "quadraphonic in and out", S::quadraphonic(), S::quadraphonic(), true, true, false },
        { "5.1 in and out", S::create5point1(), S::create5point1(), true, true, false },
        { "two discrete channels in, stereo out", S::discreteChannels (2), S::stereo(), true, true, false },
        { "two discrete channels in and out", S::discreteChannels (2), S::discreteChannels (2), true, true, false },
    };

    testhost::PluginInstance instance;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        if (c.hasInputBus)
            layout.inputBuses.add (c.input);
        if (c.hasOutputBus)
            layout.outputBuses.add (c.output);

        EXPECT_EQ (instance.processor().isBusesLayoutSupported (layout), c.accepted) << c.name;
    }
}

TEST (BusLayout, FurtherBusesAreNotLookedAt)
{
    using S = juce::AudioChannelSet;
    testhost::PluginInstance instance;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (S::stereo());
    layout.inputBuses.add (S::create5point1());
    layout.outputBuses.add (S::stereo());
    layout.outputBuses.add (S::disabled());

    EXPECT_TRUE (instance.processor().isBusesLayoutSupported (layout));
}

TEST (BusLayout, StartsWithOneStereoBusEachWay)
{
    testhost::PluginInstance instance;
    auto& processor = instance.processor();

    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST (FrameworkAnswers, NameTailMidiProgramsEditorAndBypass)
{
    testhost::PluginInstance instance;
    auto& processor = instance.processor();

    EXPECT_EQ (processor.getName(), "Tandrelle");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);

    EXPECT_EQ (processor.getBypassParameter(), processor.getParameterTree().getParameter ("bypass"));

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    for (const int index : { -1, 0, 1, 7 })
    {
        processor.setCurrentProgram (index);
        processor.changeProgramName (index, "renamed");
        EXPECT_EQ (processor.getProgramName (index), "") << index;
        EXPECT_EQ (processor.getCurrentProgram(), 0) << index;
    }
}
