#pragma once

#include "Lv2Host.h"
#include "Lv2Track.h"
#include "PairScenarios.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lv2tests
{
    inline constexpr uint32_t blockLength = 256;

    using scenarios::tolerance;

    // The tracks of one host process, each with an instance of the installed bundle. Every block goes
    // through every track's instance.
    class Project
    {
    public:
        // Closes the tracks from the last to the first, so every run closes them in the same order.
        ~Project();

        // Opens an instance on a new track, right after the one before, as hosts do when they open a
        // project.
        lv2host::Instance& addTrack (const std::string& name = {});

        // A new track without an instance, which plays its input unchanged until it gets one.
        Track& addTrackWithoutInstance (const std::string& name = {});

        // Opens an instance on a track that has none.
        lv2host::Instance& openInstance (size_t track);

        lv2host::Instance& operator[] (size_t track) { return *tracks.at (track).plugin; }
        Track& track (size_t track) { return tracks.at (track); }
        const Track& track (size_t track) const { return tracks.at (track); }
        size_t numTracks() const { return tracks.size(); }

        // A JUCE-based host re-prepares an instance by rebuilding it: it saves the state, opens a new
        // instance, deletes the old one and restores the state into the new one.
        void rebuild (size_t track);

        // The project is closed and opened again: every instance is closed, the last track's first,
        // then each track, in the given order, gets a new instance and the state saved with the project.
        void reopen (const std::vector<size_t>& restoreOrder);

        void removeTrack (size_t track) { tracks.erase (tracks.begin() + (std::ptrdiff_t) track); }

        void renderBlock();

        // Renders one block and answers whether every track's output is its input times the expected gain.
        ::testing::AssertionResult plays (const std::vector<float>& expectedGains);

        // Renders until every track's latest block is its input times the expected gain; changes that
        // reach an instance through the registry arrive on the plug-in's message thread.
        ::testing::AssertionResult settlesTo (const std::vector<float>& expectedGains);

        // Keeps rendering for a while and checks that the gains hold all along.
        ::testing::AssertionResult holds (const std::vector<float>& expectedGains, int blocks = 20);

        // Renders blocks and answers whether the instance wrote nothing into its control output in any
        // of them: a host that hears of changes that did not happen records them as automation.
        ::testing::AssertionResult quietFor (const lv2host::Instance& instance, int blocks = 20);

    private:
        bool matches (const std::vector<float>& expectedGains) const;
        std::string gainsApplied (const std::vector<float>& expectedGains) const;

        std::vector<Track> tracks;
        uint32_t position = 0;
    };
}
