/*
 * Drives scenario steps against an lv2host project, where each track pairs a plug-in instance with
 * the host's on/off switch and a saved state kept apart from the instance. Each step that changes
 * a parameter or the host's switch queues a patch:Set or a port value, then renders one block so
 * the plug-in receives it. Saving copies every instance's state and switch into its track;
 * reopening, duplicating a saved track and exporting read only those copies, so they follow
 * saveProject or importProject. Export and import pass the saved states through lilv's text form
 * using the installation's URID table.
 */
#include "Lv2HostProject.h"

#include "Lv2Tests.h"

#include <gtest/gtest.h>

#include <thread>

void Lv2HostProject::openTrack (const std::string& trackName)
{
    project.addTrack (trackName);

    // A host runs every track's instance from the next cycle on; an LV2 instance joins at its first block.
    project.renderBlock();
}

void Lv2HostProject::openTracksInOrder (const std::vector<int>& order, const std::vector<std::string>& trackNames)
{
    // New tracks go after the existing ones, so each entry of order is an offset from this index:
    // with 2 tracks and order {1, 0}, track 3 opens and plays a block before track 2 does.
    const auto first = project.numTracks();

    for (const auto& name : trackNames)
        project.addTrackWithoutInstance (name);

    for (auto which : order)
    {
        project.openInstance (first + (size_t) which);
        project.renderBlock();
    }
}

void Lv2HostProject::duplicateTrack (int original, const std::string& trackName)
{
    openTrack (trackName);

    // openTrack appends, so the copy is the last track; its switch is copied first because
    // handOver writes it to the "enabled" port.
    const auto copy = numTracks() - 1;
    at (copy).switchedOff = at (original).switchedOff;
    handOver (copy, project[(size_t) original].saveState());
}

void Lv2HostProject::duplicateSavedTrack (int original, const std::string& trackName)
{
    auto& copy = project.addTrackWithoutInstance (trackName);
    // SavedState is a shared_ptr, so both tracks now share one LilvState rather than holding two
    // copies.
    copy.savedState = at (original).savedState;
    copy.savedSwitchedOff = at (original).savedSwitchedOff;
}

void Lv2HostProject::saveProject()
{
    for (int i = 0; i < numTracks(); ++i)
    {
        auto& track = at (i);
        track.savedState = track.plugin->saveState();
        // The switch is kept beside the state because lilv's state carries the "enabled" port,
        // which handOver overrides with the host's switch.
        track.savedSwitchedOff = track.switchedOff;
    }
}

void Lv2HostProject::reopen (const std::vector<int>& order)
{
    // Switches go back to their saved positions before reopening, so each reopened instance starts
    // with the switch the project saved.
    for (int i = 0; i < numTracks(); ++i)
        at (i).switchedOff = at (i).savedSwitchedOff;

    project.reopen (std::vector<size_t> (order.begin(), order.end()));
}

void Lv2HostProject::rebuild (int track)
{
    project.rebuild ((size_t) track);
}

void Lv2HostProject::removeTrack (int track)
{
    project.removeTrack ((size_t) track);
}

void Lv2HostProject::keepState (int track, const std::string& label)
{
    keptStates[label] = project[(size_t) track].saveState();
}

void Lv2HostProject::restoreState (int track, const std::string& label)
{
    // ASSERT_EQ returns from this function on failure, so keptStates[label] never inserts an empty
    // state for handOver to restore.
    ASSERT_EQ (keptStates.count (label), 1u) << "no state kept as \"" << label << "\"";
    handOver (track, keptStates[label]);
}

void Lv2HostProject::handOver (int track, const lv2host::SavedState& state)
{
    auto& instance = project[(size_t) track];
    instance.restoreState (state);

    // lilv restores the "enabled" port with the rest; loading settings leaves the host's switch as it is.
    instance.setEnabled (! at (track).switchedOff);
    project.renderBlock();
}

void Lv2HostProject::hostBypass (int track, bool bypassed)
{
    at (track).switchedOff = bypassed;
    project[(size_t) track].setEnabled (! bypassed);
    project.renderBlock();
}

void Lv2HostProject::ownBypass (int track, bool bypassed)
{
    set (track, "bypass", bypassed ? 1.0f : 0.0f);
}

void Lv2HostProject::set (int track, const std::string& parameterId, float value)
{
    project[(size_t) track].setParameter (parameterId, value);
    project.renderBlock();
}

void Lv2HostProject::setInOneBlock (int track, const std::vector<scenarios::ParameterValue>& values, scenarios::ThenExclusiveMute)
{
    // Several patch:Set messages in the next block's control input.
    for (const auto& value : values)
        project[(size_t) track].setParameter (value.id, value.value);

    project.renderBlock();
}

namespace
{
    const char* const noWindowSetting = "an LV2 host cannot reach the window's exclusive-mute setting, which is no host parameter";
}

void Lv2HostProject::exclusiveMute (int, bool)
{
    ADD_FAILURE() << noWindowSetting;
}

std::string Lv2HostProject::cannotTake (const scenarios::Step& step) const
{
    // A setInOneBlock step needs the window only when it also asks for an exclusive-mute change
    // afterwards.
    const auto needsTheWindow = step.kind == scenarios::Step::Kind::exclusiveMute
                             || (step.kind == scenarios::Step::Kind::setInOneBlock && step.then != scenarios::ThenExclusiveMute::unchanged);

    // An empty answer means the step can be taken.
    return needsTheWindow ? noWindowSetting : "";
}

scenarios::SavedProject Lv2HostProject::exportProject()
{
    auto& installation = lv2tests::installation();
    auto& urids = installation.urids();
    scenarios::SavedProject saved;

    for (int i = 0; i < numTracks(); ++i)
    {
        const auto& track = at (i);
        // Each track's state gets its own subject URI, built from its index.
        const auto uri = "urn:tandrelle:tests:track-" + std::to_string (i);
        char* text = lilv_state_to_string (installation.world(), urids.mapFeature(), urids.unmapFeature(),
                                           track.savedState.get(), uri.c_str(), nullptr);
        // A null text from lilv is kept as an empty state string.
        saved.push_back ({ track.name, text != nullptr ? text : "", track.savedSwitchedOff });
        lilv_free (text);
    }

    return saved;
}

void Lv2HostProject::importProject (const scenarios::SavedProject& saved)
{
    auto& installation = lv2tests::installation();

    // Tracks are removed from the end, so the indices of those still present never shift.
    while (numTracks() > 0)
        removeTrack (numTracks() - 1);

    for (const auto& savedTrack : saved)
    {
        auto* state = lilv_state_new_from_string (installation.world(), installation.urids().mapFeature(), savedTrack.state.c_str());
        EXPECT_NE (state, nullptr) << "the saved state of " << savedTrack.name << " does not read back";

        auto& track = project.addTrackWithoutInstance (savedTrack.name);
        track.switchedOff = savedTrack.hostSwitchedOff;
        // The state came from lilv, so lilv_state_free releases it once the last track sharing it
        // lets go.
        track.savedState = lv2host::SavedState (state, [] (LilvState* s) { lilv_state_free (s); });
        track.savedSwitchedOff = savedTrack.hostSwitchedOff;
    }
}

std::vector<scenarios::Block> Lv2HostProject::renderBlock()
{
    project.renderBlock();
    std::vector<scenarios::Block> blocks;

    // One block per track, in track order, as each instance rendered it last.
    for (size_t i = 0; i < project.numTracks(); ++i)
        blocks.push_back (project.track (i).last);

    return blocks;
}

void Lv2HostProject::letTimePass()
{
    // The plug-in's message thread is its own; the host only waits.
    std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
