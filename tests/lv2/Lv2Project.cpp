/*
 * Plays a row of tracks block by block and checks each track's output against an expected gain.
 * Each track may hold an instance; renderBlock feeds every track the test signal from one shared
 * position and keeps its last input and output. plays, settlesTo, holds and quietFor all judge
 * only that last block. rebuild and reopen swap instances, carrying state over by saveState and
 * restoreState or by each track's savedState.
 */
#include "Lv2Project.h"

#include "Lv2Tests.h"

#include <sstream>
#include <stdexcept>
#include <thread>

namespace lv2tests
{
    Project::~Project()
    {
        // Popping from the back closes the last track first, an order the vector's own destructor
        // does not promise.
        while (! tracks.empty())
            tracks.pop_back();
    }

    lv2host::Instance& Project::addTrack (const std::string& name)
    {
        addTrackWithoutInstance (name);
        // The track just added is the last one, so its index is size() minus one.
        return openInstance (tracks.size() - 1);
    }

    Track& Project::addTrackWithoutInstance (const std::string& name)
    {
        auto& track = tracks.emplace_back();
        track.name = name;
        return track;
    }

    lv2host::Instance& Project::openInstance (size_t track)
    {
        auto& plugin = tracks.at (track).plugin;

        if (plugin != nullptr)
            throw std::invalid_argument ("the track has an instance already");

        plugin = std::make_unique<lv2host::Instance> (installation());
        return *plugin;
    }

    void Project::rebuild (size_t track)
    {
        auto state = tracks.at (track).plugin->saveState();
        auto replacement = std::make_unique<lv2host::Instance> (installation());
        // The assignment deletes the old instance only once its replacement exists, and before the
        // state is restored into it.
        tracks.at (track).plugin = std::move (replacement);
        tracks.at (track).plugin->restoreState (state);
    }

    void Project::reopen (const std::vector<size_t>& restoreOrder)
    {
        for (auto track = tracks.rbegin(); track != tracks.rend(); ++track)
            track->plugin.reset();

        // A track listed twice is opened twice, its second instance replacing the first; a track
        // with no savedState keeps its defaults.
        for (auto which : restoreOrder)
        {
            auto& track = tracks.at (which);
            track.plugin = std::make_unique<lv2host::Instance> (installation());

            if (track.savedState != nullptr)
                track.plugin->restoreState (track.savedState);
        }

        // A track left out of restoreOrder keeps a null instance and makes the call throw, after
        // the listed ones are already open.
        for (const auto& track : tracks)
            if (track.plugin == nullptr)
                throw std::invalid_argument ("a reopened project must restore every track");
    }

    void Project::renderBlock()
    {
        for (auto& track : tracks)
        {
            track.last.input = lv2host::testSignal (blockLength, position);
            // A track without an instance passes its input through, so it measures a gain of 1.
            track.last.output = track.plugin != nullptr ? track.plugin->run (track.last.input) : track.last.input;
        }

        // One position serves every track: after three blocks of 256, the next signal starts at
        // 768.
        position += blockLength;
    }

    ::testing::AssertionResult Project::plays (const std::vector<float>& expectedGains)
    {
        renderBlock();

        if (matches (expectedGains))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << gainsApplied (expectedGains);
    }

    ::testing::AssertionResult Project::settlesTo (const std::vector<float>& expectedGains)
    {
        const bool settled = lv2host::renderUntil ([this] { renderBlock(); },
                                                   [&] { return matches (expectedGains); });

        if (settled)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << gainsApplied (expectedGains);
    }

    ::testing::AssertionResult Project::holds (const std::vector<float>& expectedGains, int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            renderBlock();

            if (! matches (expectedGains))
                return ::testing::AssertionFailure() << "a gain changed in block " << i << ": " << gainsApplied (expectedGains);

            // The pause gives the plug-in's message thread time to act between blocks, so a late
            // change still shows as a failure.
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult Project::quietFor (const lv2host::Instance& instance, int blocks)
    {
        for (int block = 0; block < blocks; ++block)
        {
            renderBlock();

            if (instance.numOutputEvents() != 0)
                return ::testing::AssertionFailure() << instance.numOutputEvents() << " events in quiet block " << block;
        }

        return ::testing::AssertionSuccess();
    }

    std::string Project::gainsApplied (const std::vector<float>& expectedGains) const
    {
        std::ostringstream message;
        message << "gains applied by the tracks:";

        for (auto& track : tracks)
            message << ' ' << scenarios::measuredGain (track.last);

        message << ", expected:";

        for (auto gain : expectedGains)
            message << ' ' << gain;

        return message.str();
    }

    bool Project::matches (const std::vector<float>& expectedGains) const
    {
        // The expected list must name every track, those without an instance included, or nothing
        // matches.
        if (expectedGains.size() != tracks.size())
            return false;

        for (size_t i = 0; i < tracks.size(); ++i)
            if (scenarios::deviation (tracks[i].last, expectedGains[i]) > tolerance)
                return false;

        return true;
    }
}
