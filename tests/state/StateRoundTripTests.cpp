// Saving and restoring through the host's class-info dictionary: what comes back, the creation order,
// how the instance map moves, partial blocks, and the applied gain after a restore.

#include "StateTestSupport.h"

#include "core/Decibels.h"

#include <algorithm>
#include <array>

using namespace statetest;

namespace
{
    // 1000 characters that the XML writer has to escape or encode: quotes, ampersands, angle
    // brackets, line feeds, tabs, carriage returns, and text outside ASCII and outside the BMP.
    juce::String awkwardNotes()
    {
        const auto pattern = juce::String::fromUTF8 ("Take 3: \"lead\" & 'pad' <chorus> a>b, a<b\n"
                                                     "Grüße, été, naïve — 日本語の歌詞 😀\ttab\r\nend; ");
        juce::String notes;

        while (notes.length() < 1000)
            notes += pattern;

        return notes.substring (0, 1000);
    }

    // The samples a render of a constant block leaves, divided by the input: the applied gain.
    float renderedGain (testhost::PluginInstance& instance)
    {
        constexpr float input = 0.5f;
        auto buffer = testhost::constantBlock (2, 64, input);
        instance.render (buffer);

        const auto first = buffer.getSample (0, 0);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                EXPECT_EQ (buffer.getSample (ch, i), first) << "channel " << ch << ", sample " << i;

        return first / input;
    }

    struct Reading
    {
        const char* what;
        std::function<juce::var (testhost::PluginInstance&)> read;
        juce::var freshValue; // what a new instance holds; void where each instance has its own
    };

    // Everything a saved state carries, as the instance itself answers it.
    const Reading everythingSaved[] = {
        { "bypass", [] (auto& i) { return juce::var (i.parameter ("bypass")); }, 0.0f },
        { "gainL", [] (auto& i) { return juce::var (i.parameter ("gainL")); }, 0.0f },
        { "mutedL", [] (auto& i) { return juce::var (i.parameter ("mutedL")); }, 0.0f },
        { "gainR", [] (auto& i) { return juce::var (i.parameter ("gainR")); }, 0.0f },
        { "mutedR", [] (auto& i) { return juce::var (i.parameter ("mutedR")); }, 1.0f },
        { "notes", [] (auto& i) { return juce::var (i.processor().getTrackNotes()); }, juce::String() },
        { "window width", [] (auto& i) { return juce::var ((int) privateProperty (i.processor(), "uiWidth")); }, 550 },
        { "window height", [] (auto& i) { return juce::var ((int) privateProperty (i.processor(), "uiHeight")); }, 400 },
        { "exclusive mute", [] (auto& i) { return juce::var (i.processor().isXORMuteOn()); }, true },
        { "gain", [] (auto& i) { return juce::var (i.processor().getGain()); }, 1.0f },
        { "uuid", [] (auto& i) { return juce::var (i.processor().getUuid()); }, {} },
        { "creation time stamp", [] (auto& i) { return juce::var ((juce::int64) identityOf (i.processor()).timeStamp); }, {} },
    };

    std::map<juce::String, juce::var> readEverything (testhost::PluginInstance& instance)
    {
        std::map<juce::String, juce::var> values;

        for (const auto& reading : everythingSaved)
            values[reading.what] = reading.read (instance);

        return values;
    }
}

//==============================================================================
TEST_F (StateTest, EverythingSavedComesBackThroughTheClassInfo)
{
    std::map<juce::String, juce::var> saved;
    testhost::ClassInfo info;
    juce::MemoryBlock savedBlock;

    {
        testhost::PluginInstance original;
        auto& processor = original.processor();

        setParameter (original, "bypass", 1.0f);
        setParameter (original, "gainL", -3.5f);
        setParameter (original, "mutedL", 1.0f);
        setParameter (original, "gainR", 2.25f);
        setParameter (original, "mutedR", 0.0f);
        processor.updateTrackNotes (awkwardNotes());
        setPrivateProperty (processor, "uiWidth", 1234);
        setPrivateProperty (processor, "uiHeight", 777);
        processor.toggleXORMute();

        saved = readEverything (original);
        info = original.saveClassInfo();
        savedBlock = info.state();
    }

    // Every reading differs from what a new instance would hold, so none can come back by chance.
    {
        testhost::PluginInstance fresh;
        const auto freshValues = readEverything (fresh);

        for (const auto& reading : everythingSaved)
            EXPECT_NE (reading.freshValue.isVoid() ? freshValues.at (reading.what) : reading.freshValue,
                       saved.at (reading.what)) << reading.what;
    }

    ASSERT_TRUE (info.hasState());
    EXPECT_EQ (saved.at ("notes").toString().length(), 1000);

    testhost::PluginInstance restored;
    restored.restoreClassInfo (info);

    const auto back = readEverything (restored);

    for (const auto& reading : everythingSaved)
        EXPECT_EQ (back.at (reading.what), saved.at (reading.what)) << reading.what;

    // Nothing else is lost or gained on the way either.
    EXPECT_EQ (bytesOf (restored.saveClassInfo().state()), bytesOf (savedBlock));
}

TEST_F (StateTest, RestoredProjectKeepsItsCreationOrderWhateverOrderTheHostRestoresIn)
{
    constexpr int count = 3;
    std::array<testhost::ClassInfo, count> saved;
    std::array<Identity, count> identities;

    {
        std::array<std::unique_ptr<testhost::PluginInstance>, count> project;

        for (int i = 0; i < count; ++i)
        {
            project[(size_t) i] = std::make_unique<testhost::PluginInstance>();
            identities[(size_t) i] = identityOf (project[(size_t) i]->processor());
        }

        for (int i = 0; i < count; ++i)
            saved[(size_t) i] = project[(size_t) i]->saveClassInfo();
    }

    ASSERT_TRUE (identities[0].timeStamp < identities[1].timeStamp && identities[1].timeStamp < identities[2].timeStamp);

    const Entries expectedMap { { identities[0].timeStamp, identities[0].uuid },
                                { identities[1].timeStamp, identities[1].uuid },
                                { identities[2].timeStamp, identities[2].uuid } };

    std::array<int, count> order { 0, 1, 2 };

    do
    {
        SCOPED_TRACE (::testing::Message() << "restored in the order " << order[0] << order[1] << order[2]);

        // The host opens the instances anew, in the order it restores them, so the newest saved
        // state may well land in the oldest instance.
        std::array<std::unique_ptr<testhost::PluginInstance>, count> reopened;

        for (const auto which : order)
        {
            reopened[(size_t) which] = std::make_unique<testhost::PluginInstance>();
            reopened[(size_t) which]->restoreClassInfo (saved[(size_t) which]);
        }

        testhost::settle();

        EXPECT_EQ (mapEntries(), expectedMap);
        EXPECT_EQ (reopened[0]->role(), 0);
        EXPECT_EQ (reopened[1]->role(), 1);
        EXPECT_EQ (reopened[2]->role(), 2);
    }
    while (std::next_permutation (order.begin(), order.end()));
}

//==============================================================================
TEST_F (StateTest, RestoringMovesTheMapEntryAsTheIdentityMoves)
{
    // Whose identity an entry of the map holds: the restored instance's own from before the
    // restore, that of the instance that saved the block, or the second restored instance's own.
    enum class Who { self, source, secondSelf };

    enum class Block
    {
        own,                      // the block the restored instance saved itself
        ownWithoutUuid,           // that block, its "privateParams" lacking "uuid" and "instanceCreatedTs"
        ownWithoutPrivateParams,  // that block without "privateParams"
        fromSource,               // the block of another instance
        fromBypassedSource        // the block of another instance that the host had bypassed
    };

    struct Case
    {
        const char* name;
        Block block;
        bool targetSavedFirst;        // the restored instance is in the map when the restore starts
        bool targetBypassedByHost;
        int targets;                  // how many instances the one block is restored into, one after the other
        std::vector<std::vector<Who>> notifications;
        std::vector<Who> finalMap;
        std::vector<int> roles;       // of the restored instances
    };

    const Case cases[] = {
        { "own block back into the same instance: out, and in again",
          Block::own, true, false, 1, { {}, { Who::self } }, { Who::self }, { 0 } },
        { "another instance's block into a registered instance: the entry moves",
          Block::fromSource, true, false, 1, { {}, { Who::source } }, { Who::source }, { 0 } },
        { "a block without uuid: the map is not touched",
          Block::ownWithoutUuid, true, false, 1, {}, { Who::self }, { 0 } },
        { "a block without privateParams: the map is not touched",
          Block::ownWithoutPrivateParams, true, false, 1, {}, { Who::self }, { 0 } },
        { "into an instance the host bypassed: the old entry is erased and nothing enters",
          Block::fromBypassedSource, false, true, 1, { {} }, {}, { 2 } },
        { "a block that brings bypass into a registered instance: it leaves the map",
          Block::fromBypassedSource, true, false, 1, { {}, {} }, {}, { 2 } },
        { "one block into two live instances: the second keeps its own identity and moves up behind the first",
          Block::fromSource, false, false, 2, { {}, { Who::source }, { Who::source }, { Who::source, Who::secondSelf } },
          { Who::source, Who::secondSelf }, { 0, 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        Identity source;
        juce::MemoryBlock sourceBlock;

        if (c.block == Block::fromSource || c.block == Block::fromBypassedSource)
        {
            testhost::PluginInstance sourceInstance;
            if (c.block == Block::fromBypassedSource)
                sourceInstance.setHostBypass (true);

            sourceBlock = saveBlock (sourceInstance.processor());
            source = identityOf (sourceInstance.processor());
        }

        std::vector<std::unique_ptr<testhost::PluginInstance>> targets;

        for (int i = 0; i < c.targets; ++i)
        {
            targets.push_back (std::make_unique<testhost::PluginInstance>());
        }

        auto& target = targets.front()->processor();
        const auto self = identityOf (target);
        const auto secondSelf = identityOf (targets.back()->processor());
        juce::MemoryBlock ownBlock;

        if (c.targetSavedFirst)
            ownBlock = saveBlock (target);

        if (c.targetBypassedByHost)
            targets.front()->setHostBypass (true);

        ASSERT_EQ (mapEntries(), (c.targetSavedFirst ? Entries { { self.timeStamp, self.uuid } } : Entries {}));

        juce::MemoryBlock block;

        switch (c.block)
        {
            case Block::own:                     block = ownBlock; break;
            case Block::ownWithoutUuid:          block = editedBlock (ownBlock, [] (auto& root) { removeAttributes (root, "privateParams", { "uuid", "instanceCreatedTs" }); }); break;
            case Block::ownWithoutPrivateParams: block = editedBlock (ownBlock, [] (auto& root) { removeChild (root, "privateParams"); }); break;
            case Block::fromSource:
            case Block::fromBypassedSource:      block = sourceBlock; break;
        }

        const auto entriesOf = [&] (const std::vector<Who>& whos)
        {
            Entries entries;

            for (const auto who : whos)
            {
                const auto& identity = who == Who::self ? self : who == Who::source ? source : secondSelf;
                entries[identity.timeStamp] = identity.uuid;
            }

            return entries;
        };

        MapRecorder recorder;

        for (auto& instance : targets)
            instance->restoreClassInfo (classInfoWith (block));

        testhost::settle();

        std::vector<Entries> expectedNotifications;

        for (const auto& whos : c.notifications)
            expectedNotifications.push_back (entriesOf (whos));

        EXPECT_EQ (recorder.seen, expectedNotifications);
        EXPECT_EQ (mapEntries(), entriesOf (c.finalMap));

        for (size_t i = 0; i < targets.size(); ++i)
            EXPECT_EQ (targets[i]->role(), c.roles.at (i));
    }
}

//==============================================================================
TEST_F (StateTest, WhatABlockLacksKeepsTheInstancesCurrentValue)
{
    // Where each value ends up coming from after the restore.
    enum class From { block, instance, cleared };

    struct Case
    {
        const char* name;
        std::function<void (juce::XmlElement&)> edit;
        From parameters, notes, windowSize, exclusiveMute, identity;
    };

    const Case cases[] = {
        { "the whole block", [] (auto&) {},
          From::block, From::block, From::block, From::block, From::block },
        { "no params", [] (auto& root) { removeChild (root, "params"); },
          From::instance, From::block, From::block, From::block, From::block },
        { "no NotesTree", [] (auto& root) { removeChild (root, "NotesTree"); },
          From::block, From::cleared, From::block, From::block, From::block },
        { "no privateParams", [] (auto& root) { removeChild (root, "privateParams"); },
          From::block, From::block, From::instance, From::instance, From::instance },
        { "privateParams without the window size", [] (auto& root) { removeAttributes (root, "privateParams", { "uiWidth", "uiHeight" }); },
          From::block, From::block, From::instance, From::block, From::block },
        { "privateParams without xorMute", [] (auto& root) { removeAttributes (root, "privateParams", { "xorMute" }); },
          From::block, From::block, From::block, From::instance, From::block },
        { "privateParams without internalGain", [] (auto& root) { removeAttributes (root, "privateParams", { "internalGain" }); },
          From::block, From::block, From::block, From::block, From::block },
        { "privateParams without uuid and time stamp", [] (auto& root) { removeAttributes (root, "privateParams", { "uuid", "instanceCreatedTs" }); },
          From::block, From::block, From::block, From::block, From::instance },
        { "privateParams with nothing but the identity", [] (auto& root) { removeAttributes (root, "privateParams", { "uiWidth", "uiHeight", "internalGain", "xorMute" }); },
          From::block, From::block, From::instance, From::instance, From::block },
        { "privateParams with no attribute at all", [] (auto& root) { root.getChildByName ("privateParams")->removeAllAttributes(); },
          From::block, From::block, From::instance, From::instance, From::instance },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The block: every value differs from the restored instance's.
        juce::MemoryBlock block;
        Identity blockIdentity;
        {
            testhost::PluginInstance source;
            setParameter (source, "gainL", 4.0f);
            source.processor().updateTrackNotes ("notes of the block");
            setPrivateProperty (source.processor(), "uiWidth", 900);
            setPrivateProperty (source.processor(), "uiHeight", 600);
            block = editedBlock (saveBlock (source.processor()), c.edit);
            blockIdentity = identityOf (source.processor());
        }

        testhost::PluginInstance instance;
        auto& processor = instance.processor();
        setParameter (instance, "gainL", -2.5f);
        processor.updateTrackNotes ("notes of the instance");
        setPrivateProperty (processor, "uiWidth", 700);
        setPrivateProperty (processor, "uiHeight", 500);
        processor.toggleXORMute();
        saveBlock (processor);
        const auto instanceIdentity = identityOf (processor);

        instance.restoreClassInfo (classInfoWith (block));
        testhost::settle();

        const auto pick = [] (From from, auto blockValue, auto instanceValue) { return from == From::block ? blockValue : instanceValue; };

        EXPECT_FLOAT_EQ (instance.parameter ("gainL"), pick (c.parameters, 4.0f, -2.5f));
        EXPECT_EQ (processor.getTrackNotes(), c.notes == From::cleared ? juce::String() : pick (c.notes, juce::String ("notes of the block"), juce::String ("notes of the instance")));
        EXPECT_EQ ((int) privateProperty (processor, "uiWidth"), pick (c.windowSize, 900, 700));
        EXPECT_EQ ((int) privateProperty (processor, "uiHeight"), pick (c.windowSize, 600, 500));
        EXPECT_EQ (processor.isXORMuteOn(), pick (c.exclusiveMute, true, false));
        EXPECT_EQ (identityOf (processor), pick (c.identity, blockIdentity, instanceIdentity));

        // The stored gain and the audio follow "gainL" in every case, also where the block's
        // "internalGain" says otherwise or is missing.
        EXPECT_FLOAT_EQ (processor.getGain(), decibels::toGain (instance.parameter ("gainL")));
        EXPECT_DOUBLE_EQ ((double) privateProperty (processor, "internalGain"), (double) decibels::toGain (instance.parameter ("gainL")));
        EXPECT_FLOAT_EQ (renderedGain (instance), decibels::toGain (instance.parameter ("gainL")));

        // The instance stays registered under the identity it ends up with, and only under it.
        const auto identity = identityOf (processor);
        EXPECT_EQ (mapEntries(), (Entries { { identity.timeStamp, identity.uuid } }));

        // And its next block is whole again: restored into a fresh instance it gives back the same
        // block, but for the identity, which stays with the instance that still holds it.
        const auto next = saveBlock (processor);
        testhost::PluginInstance copy;
        restoreBlock (copy.processor(), next);

        const auto withoutIdentity = [] (const juce::MemoryBlock& b)
        {
            return bytesOf (editedBlock (b, [] (auto& r) { removeAttributes (r, "privateParams", { "uuid", "instanceCreatedTs" }); }));
        };

        EXPECT_EQ (withoutIdentity (saveBlock (copy.processor())), withoutIdentity (next));
        EXPECT_FALSE (identityOf (copy.processor()) == identityOf (processor));

        const auto root = juce::AudioProcessor::getXmlFromBinary (next.getData(), (int) next.getSize());
        ASSERT_NE (root, nullptr);
        ASSERT_NE (root->getChildByName ("params"), nullptr);
        EXPECT_EQ (root->getChildByName ("params")->getNumChildElements(), 5);
    }
}

TEST_F (StateTest, ABlockWithATimeStampButNoUuidLeavesNoStrayEntry)
{
    // The map entry of an instance is keyed by its time stamp; a restore that changed the time stamp
    // without moving the entry would strand the old entry, which nothing would ever erase again.
    juce::MemoryBlock block;
    {
        testhost::PluginInstance source;
        block = editedBlock (saveBlock (source.processor()), [] (auto& root) { removeAttributes (root, "privateParams", { "uuid" }); });
    }

    {
        testhost::PluginInstance instance;
        saveBlock (instance.processor());

        instance.restoreClassInfo (classInfoWith (block));

        const auto identity = identityOf (instance.processor());
        EXPECT_EQ (mapEntries(), (Entries { { identity.timeStamp, identity.uuid } }));

        // Bypassing takes the instance out of the map, whatever its restores did.
        instance.setHostBypass (true);
        EXPECT_EQ (mapEntries(), Entries {});
        instance.setHostBypass (false);
    }

    EXPECT_EQ (mapEntries(), Entries {}) << "an entry outlived its instance";
}

//==============================================================================
TEST_F (StateTest, RestoreSetsTheAppliedGainEvenWhenGainLDoesNotChange)
{
    struct Case
    {
        const char* name;
        float gainDb, muted;               // the instance's parameters before the restore
        std::optional<float> staleLinear;  // an applied gain set directly that the parameters do not explain
        float blockGainDb, blockMuted;     // what the block holds
        float expectedGain;
    };

    const Case cases[] = {
        { "unchanged 0 dB after a direct gain of 0.25", 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 1.0f },
        { "unchanged -6 dB after a direct gain of 1", -6.0f, 0.0f, 1.0f, -6.0f, 0.0f, decibels::toGain (-6.0f) },
        { "unchanged +4.5 dB after a direct gain of 0", 4.5f, 0.0f, 0.0f, 4.5f, 0.0f, decibels::toGain (4.5f) },
        { "into a muted instance, unmuted by the block", -3.0f, 1.0f, std::nullopt, -3.0f, 0.0f, decibels::toGain (-3.0f) },
        { "into a muted instance that stays muted", -3.0f, 1.0f, 0.8f, -3.0f, 1.0f, 0.0f },
        { "an unmuted instance muted by the block", 2.0f, 0.0f, std::nullopt, 2.0f, 1.0f, 0.0f },
        { "a changed gain", 0.0f, 0.0f, std::nullopt, -5.0f, 0.0f, decibels::toGain (-5.0f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        testhost::PluginInstance instance;
        instance.prepare();

        // Mutes independent of each other: exclusive mute would couple them while the block's are applied.
        instance.processor().toggleXORMute();
        setParameter (instance, "gainL", c.gainDb);
        setParameter (instance, "mutedL", c.muted);

        if (c.staleLinear)
            instance.processor().setGain (*c.staleLinear);

        const auto block = editedBlock (saveBlock (instance.processor()), [&] (auto& root)
                                        {
                                            setParameterInBlock (root, "gainL", c.blockGainDb);
                                            setParameterInBlock (root, "mutedL", c.blockMuted);
                                        });

        instance.restoreClassInfo (classInfoWith (block));

        EXPECT_FLOAT_EQ (renderedGain (instance), c.expectedGain);
    }
}

TEST_F (StateTest, AParameterValueThatIsNotANumberCountsAsNoValue)
{
    // A value without a number behind it would pass through the parameter's range unclamped and reach
    // the host as NaN; like a PARAM without a value, it gives the parameter its default.
    const std::pair<const char*, float> parameters[] = {
        { "bypass", 0.0f }, { "gainL", 0.0f }, { "mutedL", 0.0f }, { "gainR", 0.0f }, { "mutedR", 1.0f },
    };

    for (const auto& [id, defaultValue] : parameters)
    {
        SCOPED_TRACE (id);

        testhost::PluginInstance instance;
        instance.processor().toggleXORMute();
        setParameter (instance, id, defaultValue == 0.0f ? 1.0f : 0.0f);

        const auto block = editedBlock (saveBlock (instance.processor()), [id = id] (auto& root)
                                        { root.getChildByName ("params")->getChildByAttribute ("id", id)->setAttribute ("value", "nan"); });

        instance.restoreClassInfo (classInfoWith (block));

        EXPECT_EQ (instance.parameter (id), defaultValue);
        EXPECT_EQ (textOf (saveBlock (instance.processor())).find ("nan"), std::string::npos);
    }
}
