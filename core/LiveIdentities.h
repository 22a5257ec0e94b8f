#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <mutex>
#include <vector>

// The identities (uuid and creation time stamp) of the instances alive in the process, registered or
// not. Two live instances never share one: a host that duplicates a track hands the copy the
// original's saved state, identity included, and two instances under one identity would stand in one
// entry of the instance map and take one role.
class LiveIdentities
{
public:
    // A new instance's identity, fresh and so its own.
    void add (const void* instance, const juce::String& uuid, long long timeStamp)
    {
        const std::lock_guard<std::mutex> l (lock);
        identities.push_back ({ instance, uuid, timeStamp });
    }

    void remove (const void* instance)
    {
        const std::lock_guard<std::mutex> l (lock);
        std::erase_if (identities, [instance] (const Identity& i) { return i.instance == instance; });
    }

    // Gives the instance the identity unless another live instance holds its uuid or its time stamp;
    // answers whether it did. Taking and checking are one step, so that two restores of one identity
    // on two threads cannot both take it.
    bool claim (const void* instance, const juce::String& uuid, long long timeStamp)
    {
        const std::lock_guard<std::mutex> l (lock);

        const auto heldByAnother = std::any_of (identities.begin(), identities.end(), [&] (const Identity& i)
        {
            return i.instance != instance && (i.uuid == uuid || i.timeStamp == timeStamp);
        });

        if (heldByAnother)
            return false;

        for (auto& i : identities)
            if (i.instance == instance)
                i = { instance, uuid, timeStamp };

        return true;
    }

private:
    struct Identity
    {
        const void* instance;
        juce::String uuid;
        long long timeStamp;
    };

    std::mutex lock;
    std::vector<Identity> identities;
};
