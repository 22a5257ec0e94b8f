#pragma once

#include "Lv2Project.h"
#include "PairScenarios.h"

#include <map>
#include <string>
#include <vector>

// A project in the lilv host, on which the pair's scenarios play. The host's switch is the "enabled"
// port; the instance's own Bypass and the host's automation arrive as patch:Set messages in the next
// block's control input. A project saved for another process travels as the text of lilv's state,
// which carries the "enabled" port with it. The names of the tracks stay with the host: an LV2 host
// has no way to tell them to the plug-in.
class Lv2HostProject : public scenarios::Host
{
public:
    int numTracks() const override { return (int) project.numTracks(); }

    void openTrack (const std::string& trackName) override;
    void openTracksInOrder (const std::vector<int>& order, const std::vector<std::string>& trackNames) override;
    void duplicateTrack (int track, const std::string& trackName) override;
    void duplicateSavedTrack (int track, const std::string& trackName) override;
    void saveProject() override;
    void reopen (const std::vector<int>& order) override;
    void rebuild (int track) override;
    void removeTrack (int track) override;
    void keepState (int track, const std::string& label) override;
    void restoreState (int track, const std::string& label) override;
    void hostBypass (int track, bool bypassed) override;
    void ownBypass (int track, bool bypassed) override;
    void exclusiveMute (int track, bool on) override;
    void set (int track, const std::string& parameterId, float value) override;
    void setInOneBlock (int track, const std::vector<scenarios::ParameterValue>& values, scenarios::ThenExclusiveMute then) override;

    // The window's exclusive mute is no host parameter: an LV2 host cannot switch it.
    std::string cannotTake (const scenarios::Step& step) const override;

    scenarios::SavedProject exportProject() override;
    void importProject (const scenarios::SavedProject& saved) override;

    std::vector<scenarios::Block> renderBlock() override;
    void letTimePass() override;

    // The plug-in's message thread is its own; 25 of its 10 ms ticks, on a loaded machine too.
    std::chrono::milliseconds restingTime() const override { return std::chrono::milliseconds (250); }

private:
    lv2tests::Track& at (int track) { return project.track ((size_t) track); }

    // Loads a state into a track's instance and sets the host's switch as the track has it.
    void handOver (int track, const lv2host::SavedState& state);

    lv2tests::Project project;
    std::map<std::string, lv2host::SavedState> keptStates;
};
