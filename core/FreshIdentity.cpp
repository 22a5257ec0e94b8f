#include "FreshIdentity.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace
{
    long long millisecondsSince1970()
    {
        using namespace std::chrono;
        return (long long) (duration_cast<microseconds> (system_clock::now().time_since_epoch()).count() / 1000);
    }
}

juce::String makeRandomUuid()
{
    uuid_t uuid;
    uuid_generate_random (uuid);

    char text[37] = {};
    uuid_unparse (uuid, text);
    return juce::String (text);
}

// Hosts create instances back to back, and two instances with one time stamp could never both enter
// the instance map.
long long nextCreationTimeStamp()
{
    static std::atomic<long long> lastHandedOut { 0 };

    auto last = lastHandedOut.load();
    long long next;

    do
        next = std::max (millisecondsSince1970(), last + 1);
    while (! lastHandedOut.compare_exchange_weak (last, next));

    return next;
}
