#pragma once

#include "PairScenarios.h"
#include "TestHost.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// A project in the test host, the stand-in for an Audio Unit host: tracks with an instance each, on
// which the pair's scenarios play. The test's main thread is the message thread, where the host opens,
// saves, restores and closes instances and renders; automation and the host's switch come from a
// thread of the host's own, as they do in an Audio Unit host.
class TestHostProject : public scenarios::Host
{
public:
    ~TestHostProject() override;

    int numTracks() const override { return (int) tracks.size(); }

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

    scenarios::SavedProject exportProject() override;
    void importProject (const scenarios::SavedProject& project) override;

    std::vector<scenarios::Block> renderBlock() override;
    void letTimePass() override;
    std::chrono::milliseconds restingTime() const override { return {}; }

    // One primary and one secondary at most, and the primary's window must show the secondary it
    // drives: its partner proxy linked, and the right strip named after the secondary's track.
    std::string pairFault() override;

private:
    struct Track
    {
        std::string name;
        std::unique_ptr<testhost::PluginInstance> plugin;
        bool hostSwitchedOff = false;

        // As saved with the project.
        testhost::ClassInfo savedState;
        bool savedSwitchedOff = false;
    };

    Track& at (int track);
    static std::unique_ptr<testhost::PluginInstance> open (const std::string& trackName);
    static void restore (Track& track, const testhost::ClassInfo& state);
    static void switchExclusiveMute (testhost::PluginInstance& plugin, bool on);

    std::vector<Track> tracks;
    std::map<std::string, testhost::ClassInfo> keptStates;
};
