#pragma once

#include "HandOff.h"
#include "LevelSmoother.h"
#include "LifetimeGuard.h"
#include "TandrelleSharedMemory.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <optional>

// One instance's part in the pair: the whole of its conversation with the registry. It keeps the
// instance's entry in the instance map and the role that entry gives it; while the instance is the
// secondary, it publishes the instance's channel and follows what the primary writes; while the
// instance is the primary of a registered secondary, it is the link through which the instance's
// partner proxy reads and drives that secondary.
//
// Every change of the map is heard in two passes (see MapSubscriber). In the first, each instance
// takes the role its entry gives it and publishes what the role asks: a secondary its channel, a
// primary with a secondary the pair's mute. In the second, with every role and publication in place,
// each instance decides its link once, and a new secondary takes the pair's mute.
//
// A restored instance plays what was restored until its first block. Until then a host may still be
// restoring the rest of its project, and the roles that the restores give one after another are not
// the roles the project was saved with: none of them may write over a restored value. At its first
// block the role it has then takes effect; meanwhile, as a secondary, it stays silent. Likewise an
// instance that a save enters into the map waits for the message thread's next turn: a host that
// registers a project's instances by saving them, track after track, gives them roles that last only
// while it saves.
//
// Everything here runs on the message thread but for what says otherwise; the roles and the link are
// also read on the instance's other threads, as atomics.
class Pair : private juce::Value::Listener
{
public:
    // The parameters of the instance that the pair reads and writes.
    enum class Parameter { gainL, mutedL, gainR, mutedR };

    // What the pair needs of its instance.
    class Instance
    {
    public:
        virtual ~Instance() = default;

        virtual juce::String getUuid() const = 0;
        virtual long long getCreationTimeStamp() const = 0;
        virtual bool isBypassed() = 0;
        virtual bool isXORMuteOn() const = 0;

        // A parameter's value in its own units, and the plug-in's own write of it: with the host told,
        // the parameter's listeners run, and only when the value differs. A write by which a role takes
        // effect is told to the host again at the next block, should the first telling have been lost.
        virtual float parameterValue (Parameter) const = 0;
        virtual void writeParameter (Parameter, double value, bool forARole) = 0;

        virtual juce::String getTrackNotes() const = 0;
        virtual void updateTrackNotes (const juce::String& notes) = 0;

        // The host's name for the instance's track; empty when it gave none.
        virtual juce::String trackName() const = 0;

        virtual std::array<LevelSmoother*, 2> meters() = 0;

        // The instance's role changed or took effect, or what its right strip shows of the partner did.
        virtual void roleChanged() = 0;
        virtual void partnerChanged() = 0;
    };

    explicit Pair (Instance& instance);
    ~Pair() override;

    // The instance's fresh identity, and its subscription to the map, which comes last as it opens:
    // the map's walks may call the subscriber from then on.
    void open (const juce::String& uuid, long long timeStamp, MapSubscriber& subscriber);

    // The instance closes: it leaves the map and everything it listens to; the others move up.
    void close (MapSubscriber& subscriber);

    //==============================================================================
    // The map's two passes, and the role they give.
    void instanceMapUpdated();
    void instanceMapSettled();
    void setInstanceRole (InstanceRole newRole);

    // Any thread.
    InstanceRole role() const noexcept { return (InstanceRole) currentRole.load(); }

    //==============================================================================
    // What moves the instance's entry. Any thread: the map changes on the message thread.
    void bypassChanged();
    void stateSaved();

    // A restore is about to take saved values: they hold until the instance's first block. Any thread.
    void restoreBegins();

    // Whether the restore may give the instance the saved identity: not when another live instance
    // holds its uuid or its time stamp. If it may, the identity is the instance's from now on. Any thread.
    bool mayTakeIdentity (const juce::String& savedUuid, long long savedTimeStamp);

    // The restore has brought back an identity; replaced is the time stamp it had before.
    void identityRestored (long long replaced);

    // The start of every block, on the audio thread.
    void blockStarts() noexcept;

    // Whether the instance's audio waits, silent, for its role to take effect. Any thread.
    bool holdsSilent() const noexcept { return holdsItsValues() && role() == InstanceRole::secondary; }

    // While the instance is the secondary, its own trim and mute ("gainL", "mutedL") are the pair's:
    // the value they must hold, in their own units, or nothing while they are the instance's own.
    // Any thread.
    std::optional<float> pairsValueOf (Parameter ownControl) const noexcept;

    // The instance's track name or notes changed. Any thread.
    void trackNameChanged();
    void trackNotesChanged();

    //==============================================================================
    // The partner as the proxy shows and drives it; the placeholder's answers are the proxy's own.
    // Linked: the instance is the primary and a secondary is registered. Any thread.
    bool isLinked() const noexcept { return linked.load(); }

    float partnerLevel (int channel) const;
    bool partnerMuted() const;
    float partnerGainDb() const;
    juce::String partnerNotes() const;
    std::optional<juce::String> partnerName() const;

    // The right strip's "gainR" and "mutedR" changed: the secondary follows. Any thread.
    void partnerGainChanged (float gainDb) noexcept;
    void partnerMuteChanged() noexcept;

    void setPartnerMute (bool muted);
    void setPartnerNotes (const juce::String& notes);

    // Preparing the primary restarts the secondary's meters at its ramp length; releasing it fades
    // them. Any thread.
    void prepareMeters (double sampleRate) noexcept;
    void releaseMeters() noexcept;

private:
    enum class Work
    {
        followBypass,      // the entry leaves while the instance is bypassed and comes back when not
        enterSaved,        // a saved instance that is not bypassed enters
        moveRestored,      // a restored identity moves the entry
        firstBlock,        // a restored instance's first block has started
        firstTurn,         // its role takes effect, after every registration that waited with it
        gainToRegistry,    // the secondary's gain follows "gainR"
        muteToRegistry,    // the secondary's mute follows "mutedR"
        meters,            // the secondary's meters follow the instance's last prepare or release
        trackName,         // the registry's name for the instance's track
        trackNotes         // the registry's notes of the secondary
    };

    void valueChanged (juce::Value& value) override;
    void run (Work work);

    InstanceRole roleInMap() const;
    bool secondaryIsRegistered() const;
    bool holdsItsValues() const noexcept { return hold.load (std::memory_order_relaxed) != 0; }
    void holdUntilFirstBlock() noexcept;

    void enterMap();
    void leaveMap (long long timeStamp);
    void moveAfterRestore();

    void becomePrimary();
    void becomeSecondary();
    void followSecondaryValues (bool follow);
    void publishChannel();
    void publishTrackName();
    void publishTrackNotes();
    void publishPairMute();
    void publishPairGain();

    void decideLink();
    void showPartnerName (const juce::String& name);
    void pairTheMutes();
    void takePairValues();
    void takePairMute (bool forARole);
    void takePairGain (bool forARole);
    void applyMeterRequest();
    void takeEffect();

    Instance& instance;
    juce::SharedResourcePointer<TandrelleSharedMemory> registry;

    std::atomic<int> currentRole { (int) InstanceRole::inactive };
    std::atomic<bool> linked { false };
    std::atomic<bool> inMap { false };

    // The time stamp under which the instance last entered the map.
    std::optional<long long> placeInMap;

    // The time stamp that a restored identity replaced, until the message thread moves the entry. A
    // burst of restores keeps the first: the later ones replaced time stamps that never entered the map.
    std::atomic<bool> hasTimeStampToLeave { false };
    std::atomic<long long> timeStampToLeave { 0 };

    // How long a restored or newly saved instance keeps its own values (see Pair.cpp).
    std::atomic<int> hold { 0 };

    // Set in the first pass when the instance became the secondary; the second pass takes the mute.
    bool becameSecondary = false;

    // The pair's trim and mute as the secondary last took them, for the audio thread's writes.
    std::atomic<bool> followingThePair { false };
    std::atomic<float> pairsGainDb { 0.0f };
    std::atomic<bool> pairsMute { true };

    std::optional<long long> shownPartner;
    juce::String shownPartnerName;
    mutable juce::CriticalSection partnerNameLock;

    // What the registry is to take on the message thread: the secondary's gain in dB, and what the
    // instance's last prepare or release asks of the secondary's meters (a ramp length, or fadeMeters).
    std::atomic<float> gainToPublish { 0.0f };
    std::atomic<int> meterRequest { noMeterRequest };
    static constexpr int noMeterRequest = -2;
    static constexpr int fadeMeters = -1;

    // Revoked first when the instance closes: work and notifications for it are dropped from then on.
    LifetimeGuard lifetime;
    HandOff<Work> work { lifetime, [this] (Work w) { run (w); } };

    JUCE_DECLARE_NON_COPYABLE (Pair)
};
