/*
 * Records an instance map's notifications for as long as a MapRecorder exists: it subscribes on
 * construction and unsubscribes on destruction, and each notification copies the map's entries
 * and, if a shared log was given, appends the recorder's name.
 */
#include "MapRecorder.h"

namespace testhost
{
    MapRecorder::MapRecorder (Map& mapToRecord)
        : map (mapToRecord)
    {
        map.subscribe (this);
    }

    MapRecorder::MapRecorder (Map& mapToRecord, std::string& sharedLog, std::string nameInTheLog)
        : map (mapToRecord), log (&sharedLog), name (std::move (nameInTheLog))
    {
        map.subscribe (this);
    }

    MapRecorder::~MapRecorder()
    {
        map.unsubscribe (this);
    }

    void MapRecorder::instanceMapUpdated()
    {
        // The entries are copied at the moment of each call, so later changes to the map do not
        // rewrite what was recorded.
        seen.push_back (map.getEntries());

        if (log != nullptr)
            *log += name;
    }
}
