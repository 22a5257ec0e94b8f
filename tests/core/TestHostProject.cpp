/*
 * Plays the scenarios' host on a list of tracks, each holding a name, an instance or none, the
 * host's bypass flag and the copy of state and flag saved with the project. Each operation finds
 * its track by index in that list, acts, and then calls testhost::settle so that whatever the
 * instances posted has run before the scenario looks. Live state goes into savedState through
 * saveProject and back out through reopen, and it turns into plain byte strings and back through
 * exportProject and importProject. keepState and restoreState keep named snapshots apart from the
 * tracks. Automation and the host's bypass are sent from a short-lived thread, and every other
 * call runs on the calling thread.
 */
#include "TestHostProject.h"

#include "core/JuceCompat.h"
#include "core/HandOff.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace
{
    void onHostThread (const std::function<void()>& work)
    {
        // The work runs on a new thread while the caller waits for it, so calls made inside come
        // from a thread other than the message thread. The join also comes before the return, so
        // the lambdas' references to the caller's locals stay valid for the whole run.
        std::thread thread (work);
        thread.join();
    }

    scenarios::Block blockOf (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
    {
        scenarios::Block block;

        // The channel count comes from input, and output is read for the same channels: 2 channels
        // of 256 samples give two input and two output vectors of 256 each.
        for (int channel = 0; channel < input.getNumChannels(); ++channel)
        {
            const auto* in = input.getReadPointer (channel);
            const auto* out = output.getReadPointer (channel);
            block.input.emplace_back (in, in + input.getNumSamples());
            block.output.emplace_back (out, out + output.getNumSamples());
        }

        return block;
    }
}

TestHostProject::~TestHostProject()
{
    // Tracks are popped from the back, so instances go newest first, the reverse of the order they
    // were opened. The settle afterwards runs what their destruction posted.
    while (! tracks.empty())
        tracks.pop_back();

    testhost::settle();
}

TestHostProject::Track& TestHostProject::at (int track)
{
    // tracks.at throws std::out_of_range for an index past the end, and a negative int converts to
    // a huge size_t, so it throws as well.
    return tracks.at ((size_t) track);
}

std::unique_ptr<testhost::PluginInstance> TestHostProject::open (const std::string& trackName)
{
    // Returns a prepared instance that has not yet been settled, and each caller settles once the
    // instance sits in its track.
    auto plugin = std::make_unique<testhost::PluginInstance>();
    plugin->setTrackName (trackName);
    plugin->prepare();
    return plugin;
}

void TestHostProject::restore (Track& track, const testhost::ClassInfo& state)
{
    track.plugin->restoreClassInfo (state);

    // The host's bypass is a property of its own, set again on the restored instance: the state it
    // handed over may say otherwise.
    if (track.hostSwitchedOff)
        onHostThread ([&] { track.plugin->setHostBypass (true); });
}

void TestHostProject::openTrack (const std::string& trackName)
{
    // The new track's bypass flags start false and it has nothing saved until saveProject.
    tracks.push_back ({ trackName, open (trackName) });
    testhost::settle();
}

void TestHostProject::openTracksInOrder (const std::vector<int>& order, const std::vector<std::string>& trackNames)
{
    // Order entries count from this call's first new track: with 2 tracks already present and
    // order {1, 0}, index 3 opens before index 2. Tracks not named in order are left without an
    // instance.
    const auto first = tracks.size();

    for (const auto& name : trackNames)
        tracks.push_back ({ name });

    for (auto which : order)
    {
        auto& track = tracks.at (first + (size_t) which);
        track.plugin = open (track.name);
        // Settling after each open lets each instance's posted work finish before the next one
        // appears.
        testhost::settle();
    }
}

void TestHostProject::duplicateTrack (int original, const std::string& trackName)
{
    openTrack (trackName);

    // The reference is taken only after openTrack, since its push_back can move the vector's
    // elements, and the original is looked up again for the same reason.
    auto& copy = tracks.back();
    // The flag is copied before restore, which reads it to apply the host's bypass again on the
    // copy. The state comes from the original's live instance, not from its savedState.
    copy.hostSwitchedOff = at (original).hostSwitchedOff;
    restore (copy, at (original).plugin->saveClassInfo());
    testhost::settle();
}

void TestHostProject::duplicateSavedTrack (int original, const std::string& trackName)
{
    // The copy gets no instance and its hostSwitchedOff stays false until reopen opens it from the
    // copied saved state. No settle is needed because nothing was opened.
    Track copy { trackName };
    copy.savedState = at (original).savedState;
    copy.savedSwitchedOff = at (original).savedSwitchedOff;
    tracks.push_back (std::move (copy));
}

void TestHostProject::saveProject()
{
    for (auto& track : tracks)
    {
        // Every track's plugin is dereferenced here, so every track must hold an instance when the
        // project is saved.
        track.savedState = track.plugin->saveClassInfo();
        track.savedSwitchedOff = track.hostSwitchedOff;
    }

    testhost::settle();
}

void TestHostProject::reopen (const std::vector<int>& order)
{
    // All instances close newest first and settle before any reopens, so no new instance overlaps
    // an old one.
    for (auto track = tracks.rbegin(); track != tracks.rend(); ++track)
        track->plugin.reset();

    testhost::settle();

    for (auto which : order)
    {
        auto& track = at (which);
        // Only tracks listed in order reopen, in that order, and the others stay closed. The
        // bypass flag is set before restore so that restore applies it after the state.
        track.plugin = open (track.name);
        track.hostSwitchedOff = track.savedSwitchedOff;
        restore (track, track.savedState);
    }

    testhost::settle();
}

void TestHostProject::rebuild (int which)
{
    auto& track = at (which);
    // The state is taken from the old instance first. The replacement is opened while the old one
    // still exists, and the move assignment destroys the old one before the state is restored into
    // the new one.
    const auto state = track.plugin->saveClassInfo();
    auto replacement = open (track.name);
    track.plugin = std::move (replacement);
    restore (track, state);
    testhost::settle();
}

void TestHostProject::removeTrack (int track)
{
    // Later tracks shift down one index, so indices held by a scenario change after a removal.
    tracks.erase (tracks.begin() + track);
    testhost::settle();
}

void TestHostProject::keepState (int track, const std::string& label)
{
    // Keeping under a label that is already used replaces the earlier snapshot.
    keptStates[label] = at (track).plugin->saveClassInfo();
    testhost::settle();
}

void TestHostProject::restoreState (int track, const std::string& label)
{
    // On failure ASSERT_EQ returns from this function, so nothing is restored. Without it,
    // operator[] would insert and restore an empty ClassInfo.
    ASSERT_EQ (keptStates.count (label), 1u) << "no state kept as \"" << label << "\"";
    restore (at (track), keptStates[label]);
    testhost::settle();
}

void TestHostProject::hostBypass (int which, bool bypassed)
{
    auto& track = at (which);
    // The flag is recorded before it is sent, so a later save or restore carries the same bypass
    // the instance was given.
    track.hostSwitchedOff = bypassed;
    onHostThread ([&] { track.plugin->setHostBypass (bypassed); });
    testhost::settle();
}

void TestHostProject::ownBypass (int track, bool bypassed)
{
    // As the window's button writes it, on the message thread.
    auto* bypass = at (track).plugin->processor().getParameterTree().getParameter ("bypass");
    // Wrapping the write in a gesture makes it look like a single user edit rather than
    // automation.
    bypass->beginChangeGesture();
    bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
    bypass->endChangeGesture();
    testhost::settle();
}

void TestHostProject::set (int track, const std::string& parameterId, float value)
{
    auto& plugin = *at (track).plugin;
    onHostThread ([&] { plugin.automate (parameterId, value); });
    testhost::settle();
}

void TestHostProject::setInOneBlock (int track, const std::vector<scenarios::ParameterValue>& values,
                                     scenarios::ThenExclusiveMute then)
{
    // All values arrive in one host-thread run, and any exclusive-mute switch follows on this
    // thread. Nothing posted in between can run until the settle.
    auto& plugin = *at (track).plugin;

    // The message thread is this one: it gets no turn before the settle below.
    onHostThread ([&]
                  {
                      for (const auto& value : values)
                          plugin.automate (value.id, value.value);
                  });

    if (then == scenarios::ThenExclusiveMute::on)
        switchExclusiveMute (plugin, true);

    testhost::settle();
}

void TestHostProject::exclusiveMute (int track, bool on)
{
    switchExclusiveMute (*at (track).plugin, on);
    testhost::settle();
}

// As the window's "XOR Mute" button does, on the message thread: a click toggles the mode.
void TestHostProject::switchExclusiveMute (testhost::PluginInstance& plugin, bool on)
{
    // The mode is toggled only when it differs, so asking for the current mode does nothing.
    if (plugin.processor().isXORMuteOn() != on)
        plugin.processor().toggleXORMute();
}

scenarios::SavedProject TestHostProject::exportProject()
{
    scenarios::SavedProject project;

    for (const auto& track : tracks)
    {
        // Export reads savedState, so it shows the last saveProject or import and not the live
        // instances. The byte count is passed along, so a 12-byte block becomes a 12-character
        // string, zero bytes included.
        const auto state = track.savedState.state();
        project.push_back ({ track.name, std::string (static_cast<const char*> (state.getData()), state.getSize()), track.savedSwitchedOff });
    }

    return project;
}

void TestHostProject::importProject (const scenarios::SavedProject& project)
{
    // Clearing destroys any open instances without a settle, and the imported tracks hold no
    // instance until reopen.
    tracks.clear();

    for (const auto& saved : project)
    {
        Track track { saved.name, nullptr, saved.hostSwitchedOff };
        track.savedState.dictionary.set ("jucePluginState", juce::var (juce::MemoryBlock (saved.state.data(), saved.state.size())));
        track.savedSwitchedOff = saved.hostSwitchedOff;
        tracks.push_back (std::move (track));
    }
}

std::vector<scenarios::Block> TestHostProject::renderBlock()
{
    std::vector<scenarios::Block> blocks;

    for (auto& track : tracks)
    {
        // Every track renders the same 2-channel, 256-sample input. A track without an instance
        // returns its input unchanged as output.
        const auto input = testhost::sineBlock (2, 256, 0.5f);
        auto output = input;

        if (track.plugin != nullptr)
            track.plugin->render (output);

        blocks.push_back (blockOf (input, output));
    }

    return blocks;
}

void TestHostProject::letTimePass()
{
    // The message thread is the test's own: it runs until nothing the plug-in asked for waits, and
    // then once more for what that work posted.
    testhost::pumpUntil ([] { return ! handoff::anyPending(); });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

std::string TestHostProject::pairFault()
{
    // The first pass skips closed tracks and tracks in neither role, and it reports the first role
    // found twice, naming the earlier holder first. An empty string means no fault.
    constexpr int primary = (int) InstanceRole::primary;
    constexpr int secondary = (int) InstanceRole::secondary;

    const Track* partner = nullptr;
    std::map<int, std::string> holders;

    for (auto& track : tracks)
    {
        if (track.plugin == nullptr)
            continue;

        const auto role = track.plugin->role();

        if (role != primary && role != secondary)
            continue;

        if (holders.count (role) != 0)
            return holders[role] + " and " + track.name + " are both the " + (role == primary ? "primary" : "secondary");

        holders[role] = track.name;

        if (role == secondary)
            partner = &track;
    }

    // With no secondary there is no partner to check, so the primary's link goes unchecked.
    if (partner == nullptr)
        return {};

    for (auto& track : tracks)
    {
        if (track.plugin == nullptr || track.plugin->role() != primary)
            continue;

        // After the first pass at most one primary remains, and partner still points into tracks
        // because the vector is not changed during this call.
        if (! track.plugin->proxy().isLinked())
            return track.name + ", the primary, has not linked to its partner";

        const auto shown = juce_compat::nameOf (track.plugin->proxy().getTrackProperties()).toStdString();

        if (shown != partner->name)
            return track.name + ", the primary, names its right strip \"" + shown + "\" instead of " + partner->name;
    }

    return {};
}
