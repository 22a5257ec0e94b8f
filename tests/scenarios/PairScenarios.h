#pragma once

#include <iosfwd>
#include <chrono>
#include <string>
#include <vector>

// The pair's lifecycles as a user's project goes through them, told once in the words of any host with
// tracks and played on every host the tests drive: tests/core through its Audio Unit stand-in,
// tests/lv2 through lilv. A scenario is data, a list of steps, so that a run can stop at one step and
// go on in another process, as a project reopened in a new host process does.
namespace scenarios
{
    // What a track's output can be: its input times one of these gains.
    inline constexpr float silent = 0.0f;
    inline constexpr float unity = 1.0f;
    inline constexpr float minus6dB = 0.50118723f;
    inline constexpr float plus6dB = 1.99526231f;

    // A parameter's value in its own units, as a host writes it.
    struct ParameterValue
    {
        std::string id;
        float value;
    };

    // Whether the window's "XOR Mute" button is clicked on right after a host's writes.
    enum class ThenExclusiveMute { unchanged, on };

    struct Step
    {
        enum class Kind
        {
            openTrack, openTracksInOrder, duplicateTrack, duplicateSavedTrack, saveProject, reopen,
            reopenInNewProcess, rebuild, removeTrack, closeProject, keepState, restoreState, hostBypass,
            ownBypass, exclusiveMute, set, setInOneBlock, expect
        };

        Kind kind;
        int track = 0;
        std::vector<int> order;     // of the tracks a reopened project restores, or of new instances
        std::string name;           // a parameter's id, or the label of a kept state
        float value = 0.0f;         // a parameter's value in its own units, or a switch (1 on)
        std::vector<float> gains;   // per track
        std::vector<ParameterValue> values;                     // written in one block
        ThenExclusiveMute then = ThenExclusiveMute::unchanged;  // after those writes
    };

    // The host puts a new instance on a new track, names the track and prepares or runs the instance.
    Step openTrack();

    // As many new tracks as the order names, counted from the first of them, which get their instances
    // one after another in that order, each as openTrack gives one: the creation times follow the order.
    Step openTracksInOrder (std::vector<int> order);

    // The host's "Duplicate Tracks": a new track at the end, with a new instance as openTrack gives
    // one, which is then handed the state that the given track's instance saves now, identity
    // included, and the host's switch as that track has it.
    Step duplicateTrack (int track);

    // The project as saved is edited: a track is appended whose saved state is the given track's, as
    // a project holds that an earlier version saved with a duplicated track. It has no instance until
    // the next reopen.
    Step duplicateSavedTrack (int track);

    // The host saves every instance's state and keeps it with the project.
    Step saveProject();

    // The project is closed and opened again in this process: every instance goes, the last track's
    // first, then each track, in the given order, gets a new instance, its name and its kept state,
    // and the host's switch as it was.
    Step reopen (std::vector<int> order);

    // The same in a new host process, where the plug-in starts afresh.
    Step reopenInNewProcess (std::vector<int> order);

    // What a JUCE-based host does at every prepare: saves the state, opens a new instance, deletes the
    // old one and restores the state into the new one.
    Step rebuild (int track);

    Step removeTrack (int track);

    // Every track removed.
    Step closeProject();

    // One track's current state saved under a label, and later loaded into a track's instance, like a
    // preset or copied settings.
    Step keepState (int track, std::string label);
    Step restoreState (int track, std::string label);

    // The host's own bypass switch for the track.
    Step hostBypass (int track, bool bypassed);

    // The instance's own Bypass, as the window's Bypass button writes it.
    Step ownBypass (int track, bool bypassed);

    // The window's "XOR Mute" button, clicked on the message thread when the mode is not as asked.
    Step exclusiveMute (int track, bool on);

    // Host automation of a parameter, in its own units.
    Step set (int track, std::string parameterId, float value);

    // Several writes of the host, in the given order, that reach the instance before the same block
    // and before the plug-in's message thread gets a turn; the window's exclusive mute may be switched
    // on right after them, still before that turn.
    Step setInOneBlock (int track, std::vector<ParameterValue> values, ThenExclusiveMute then = ThenExclusiveMute::unchanged);

    // After the host has run for a while, every track's output is its input times its gain, and stays
    // so for a number of further blocks.
    Step expect (std::vector<float> gains);

    std::string describe (const Step&);

    struct Scenario
    {
        std::string name;        // a test name: letters and digits only
        std::string description;
        std::vector<Step> steps;
    };

    void PrintTo (const Scenario&, std::ostream*);

    // Every scenario the pair must come through; see PairScenarios.cpp.
    const std::vector<Scenario>& pairScenarios();

    // A project as a host writes it to disk: what it needs to open the project in another process.
    struct SavedTrack
    {
        std::string name;
        std::string state;            // the instance's kept state, as bytes
        bool hostSwitchedOff = false; // the host's bypass switch
    };

    using SavedProject = std::vector<SavedTrack>;

    // One block of one track: the audio the host handed the instance and what came back, per channel.
    struct Block
    {
        std::vector<std::vector<float>> input, output;
    };

    // Output equal to the input times a gain, to the float precision of a test signal up to 0.5.
    inline constexpr float tolerance = 1.0e-5f;

    // The largest difference between a sample of the output and the input's times the gain; infinite
    // when the output's channels or their lengths differ from the input's.
    float deviation (const Block& block, float gain);

    // The gain that best explains the output, for a failure's message.
    float measuredGain (const Block& block);

    // A host with tracks, each holding one instance of the plug-in. Tracks are counted from 0 in their
    // current order, so removing one moves the later ones down.
    class Host
    {
    public:
        virtual ~Host() = default;

        virtual int numTracks() const = 0;

        virtual void openTrack (const std::string& trackName) = 0;
        virtual void openTracksInOrder (const std::vector<int>& order, const std::vector<std::string>& trackNames) = 0;
        virtual void duplicateTrack (int track, const std::string& trackName) = 0;
        virtual void duplicateSavedTrack (int track, const std::string& trackName) = 0;
        virtual void saveProject() = 0;
        virtual void reopen (const std::vector<int>& order) = 0;
        virtual void rebuild (int track) = 0;
        virtual void removeTrack (int track) = 0;
        virtual void keepState (int track, const std::string& label) = 0;
        virtual void restoreState (int track, const std::string& label) = 0;
        virtual void hostBypass (int track, bool bypassed) = 0;
        virtual void ownBypass (int track, bool bypassed) = 0;
        virtual void exclusiveMute (int track, bool on) = 0;
        virtual void set (int track, const std::string& parameterId, float value) = 0;
        virtual void setInOneBlock (int track, const std::vector<ParameterValue>& values, ThenExclusiveMute then) = 0;

        // Why this host cannot take the step, if it cannot: a scenario with such a step is skipped.
        virtual std::string cannotTake (const Step&) const { return {}; }

        // The project as saved last, and a saved project taken in: its tracks, without instances
        // until a reopen gives them theirs. A track without an instance plays its input unchanged.
        virtual SavedProject exportProject() = 0;
        virtual void importProject (const SavedProject& project) = 0;

        // One block through every track, in track order.
        virtual std::vector<Block> renderBlock() = 0;

        // Between two blocks: the plug-in's message thread gets its turn.
        virtual void letTimePass() = 0;

        // How long gains must hold before they count as come to rest: a host that cannot see the
        // plug-in's message thread waits for many of its ticks, so that a state from before the roles
        // moved (the audio follows a change at once, the roles a tick later) is not taken for the end.
        // A host whose letTimePass runs the message thread until nothing waits needs no such wait.
        virtual std::chrono::milliseconds restingTime() const = 0;

        // What this host can tell is wrong with the pair beyond the audio; empty when nothing is.
        virtual std::string pairFault() { return {}; }
    };

    // Plays the scenario's steps on the host, with every check, as part of the running test. Started
    // by the same test in a child process, it goes on from the step that opened the project there.
    void play (const Scenario& scenario, Host& host);
}
