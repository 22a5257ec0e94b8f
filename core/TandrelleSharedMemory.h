#pragma once

#include "LevelSmoother.h"
#include "SharedValue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "LiveIdentities.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// An instance's place among the instances of its host process.
enum class InstanceRole : int
{
    primary = 0,   // the registered instance created first; its window controls both channels
    secondary = 1, // the registered instance created next; it follows the primary
    inactive = 2   // every other instance, every bypassed or unregistered one, and the start value
};

// What the instance map tells of every change, in two passes: first every subscriber hears that the
// map changed, then every subscriber hears that all of them have. An instance takes its role in the
// first pass and acts on its partner's in the second, when every role is in place.
class MapSubscriber
{
public:
    virtual ~MapSubscriber() = default;

    virtual void instanceMapUpdated() = 0;
    virtual void instanceMapSettled() {}
};

// The registered instances, ordered by creation time stamp, and the processors to tell of every change.
//
// Each operation is atomic with respect to the others, whatever thread calls it: the lock is held
// through a whole notification walk, so a processor that unsubscribes (in its destructor) waits until
// no walk can call it any more. The lock is recursive because the subscribers read the map inside a walk.
template <typename Key, typename Value, typename Subscriber = MapSubscriber>
class InstanceMap
{
public:
    InstanceMap() = default;

    InstanceMap (const InstanceMap& other)
    {
        const std::lock_guard<std::recursive_mutex> l (other.lock);
        subscribers = other.subscribers;
        entries = other.entries;
    }

    InstanceMap& operator= (const InstanceMap&) = delete;

    void insert (std::pair<const Key, Value> entry)
    {
        const std::lock_guard<std::recursive_mutex> l (lock);

        if (entries.find (entry.first) != entries.end())
            return;

        entries.insert (std::move (entry));
        notifySubscribers();
    }

    void erase (const Key& key)
    {
        const std::lock_guard<std::recursive_mutex> l (lock);
        entries.erase (key);
        notifySubscribers();
    }

    void subscribe (Subscriber* processor)
    {
        const std::lock_guard<std::recursive_mutex> l (lock);
        subscribers.push_back (processor);
    }

    void unsubscribe (Subscriber* processor)
    {
        const std::lock_guard<std::recursive_mutex> l (lock);
        subscribers.erase (std::remove (subscribers.begin(), subscribers.end(), processor), subscribers.end());
    }

    // The place of the first entry that holds value, counted from 0 in ascending key order.
    std::optional<size_t> positionOf (const Value& value) const
    {
        const std::lock_guard<std::recursive_mutex> l (lock);
        size_t position = 0;

        for (const auto& entry : entries)
        {
            if (entry.second == value)
                return position;

            ++position;
        }

        return std::nullopt;
    }

    // The key of the entry at the place given, counted from 0 in ascending key order.
    std::optional<Key> keyAt (size_t position) const
    {
        const std::lock_guard<std::recursive_mutex> l (lock);

        if (position >= entries.size())
            return std::nullopt;

        return std::next (entries.begin(), (std::ptrdiff_t) position)->first;
    }

    size_t size() const
    {
        const std::lock_guard<std::recursive_mutex> l (lock);
        return entries.size();
    }

    std::map<Key, Value> getEntries() const
    {
        const std::lock_guard<std::recursive_mutex> l (lock);
        return entries;
    }

    std::vector<Subscriber*> getSubscribers() const
    {
        const std::lock_guard<std::recursive_mutex> l (lock);
        return subscribers;
    }

private:
    void notifySubscribers()
    {
        // Subscribers never change the map or the subscriber list from here, so walking the list
        // itself calls exactly those that were subscribed when the walk began.
        for (auto* subscriber : subscribers)
            subscriber->instanceMapUpdated();

        for (auto* subscriber : subscribers)
            subscriber->instanceMapSettled();
    }

    mutable std::recursive_mutex lock;
    std::vector<Subscriber*> subscribers;
    std::map<Key, Value> entries;
};

// The one record that all instances of the plug-in in a host process share.
//
// Its values are SharedValues, each guarded by the record's lock; the instance map guards itself.
// The secondary's meter smoothers are reached only through the functions below, under the same lock,
// so that a secondary can withdraw them before it is destroyed.
struct TandrelleSharedMemory
{
    TandrelleSharedMemory() { ++numLiveRecords; }
    ~TandrelleSharedMemory() { --numLiveRecords; }

    // The records alive in the process, so that one can tell that every instance and handle shares
    // a single one: SharedResourcePointer hands out the same record while any handle holds it.
    static int getNumLiveRecords() noexcept { return numLiveRecords.load(); }

    // Publishes the secondary's two meter smoothers (channel 0, channel 1).
    void publishSecondaryMeters (LevelSmoother& channel0, LevelSmoother& channel1);

    // Points the meters back at the registry's own pair if they still name these smoothers.
    void withdrawSecondaryMeters (const LevelSmoother& channel0, const LevelSmoother& channel1);

    // Runs fn on the currently published smoothers while no one can withdraw them.
    template <typename Fn>
    decltype (auto) withSecondaryMeters (Fn&& fn)
    {
        const juce::ScopedLock sl (lock);
        return std::forward<Fn> (fn) (*secondaryRmsLevels[0], *secondaryRmsLevels[1]);
    }

private:
    juce::CriticalSection lock;

public:
    SharedValue primaryUuid { lock, juce::var (juce::String()) };
    SharedValue primaryName { lock, juce::var (juce::String()) };
    InstanceMap<long long, juce::String> instanceMap;
    SharedValue secondaryMuted { lock, juce::var (true) };
    SharedValue secondaryGain { lock, juce::var (0.0) };
    SharedValue secondaryNotes { lock, juce::var (juce::String()) };
    SharedValue secondaryName { lock, juce::var (juce::String()) };

    // Who holds which identity among the live instances, whether registered or not.
    LiveIdentities identities;

private:
    std::array<LevelSmoother, 2> ownRmsLevels;
    std::array<LevelSmoother*, 2> secondaryRmsLevels { &ownRmsLevels[0], &ownRmsLevels[1] };

    static inline std::atomic<int> numLiveRecords { 0 };

    JUCE_DECLARE_NON_COPYABLE (TandrelleSharedMemory)
};
