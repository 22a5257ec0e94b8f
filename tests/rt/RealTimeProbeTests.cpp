// The probe must see every kind of real-time fault it is used to rule out, or a clean audio path
// would prove nothing. Each row does one such thing inside a measured region on a measured thread.
#include "RealTimeProbe.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <shared_mutex>
#include <vector>

namespace
{
    // Keeps the optimiser from dropping an allocation whose result is never used.
    template <typename T>
    void escape (T* pointer)
    {
        asm volatile ("" : : "g"(pointer) : "memory");
    }

    struct Expected
    {
        bool allocations, frees, locks, syscalls;
    };

    struct ControlCase
    {
        const char* name;
        std::function<void()> action;
        Expected expected; // which counts must be above zero; the rest are not checked
    };

    std::ostream& operator<< (std::ostream& os, const ControlCase& c) { return os << c.name; }

    std::mutex plainMutex;
    std::shared_mutex sharedMutex;
    juce::CriticalSection criticalSection;

    const ControlCase controlCases[] = {
        { "MallocAndFree",
          [] { auto* p = std::malloc (64); escape (p); std::free (p); },
          { true, true, false, false } },
        { "OperatorNewAndDelete",
          [] { auto* p = new int[16]; escape (p); delete[] p; },
          { true, true, false, false } },
        { "VectorGrowth",
          [] { std::vector<float> v; v.push_back (1.0f); escape (v.data()); },
          { true, true, false, false } },
        { "JuceStringBuilding",
          [] { juce::String s ("level "); s << 42.5f; escape (s.toRawUTF8()); },
          { true, true, false, false } },
        { "StdMutex",
          [] { const std::lock_guard<std::mutex> l (plainMutex); },
          { false, false, true, false } },
        { "SharedMutexReader",
          [] { const std::shared_lock<std::shared_mutex> l (sharedMutex); },
          { false, false, true, false } },
        { "JuceCriticalSection",
          [] { const juce::ScopedLock l (criticalSection); },
          { false, false, true, false } },
        { "WriteToClosedDescriptor",
          [] { [[maybe_unused]] auto r = ::write (-1, "", 0); },
          { false, false, false, true } },
        { "Yield",
          [] { std::this_thread::yield(); },
          { false, false, false, true } },
        { "GetParentPid",
          [] { [[maybe_unused]] auto r = ::getppid(); },
          { false, false, false, true } },
        // A message to the message thread: what the audio path must never send.
        { "PostToMessageThread",
          [] { juce::MessageManager::callAsync ([] {}); },
          { true, false, true, true } },
    };

    class RealTimeProbeControl : public ::testing::TestWithParam<ControlCase>
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (thread.trapsSystemCalls()) << thread.trapError();
        }

        rtprobe::Counts measureOnThread (const std::function<void()>& action)
        {
            rtprobe::Counts counts;
            thread.run ([&] { counts = rtprobe::measure (action); });
            return counts;
        }

        rtprobe::MeasuredThread thread;
    };
}

TEST_P (RealTimeProbeControl, CountsWhatTheRegionDoes)
{
    const auto& c = GetParam();
    const auto counts = measureOnThread (c.action);

    SCOPED_TRACE (counts.describe());
    EXPECT_TRUE (! c.expected.allocations || counts.allocations > 0) << "allocation not seen";
    EXPECT_TRUE (! c.expected.frees || counts.frees > 0) << "free not seen";
    EXPECT_TRUE (! c.expected.locks || counts.locks > 0) << "lock not seen";
    EXPECT_TRUE (! c.expected.syscalls || counts.syscalls > 0) << "system call not seen";

    // Drains the posted message, so that it never runs after the test.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

INSTANTIATE_TEST_SUITE_P (Faults, RealTimeProbeControl, ::testing::ValuesIn (controlCases),
                          [] (const auto& row) { return std::string (row.param.name); });

TEST_F (RealTimeProbeControl, ArithmeticAndAtomicsCountNothing)
{
    std::atomic<float> gain { 0.5f };
    volatile float input = 0.25f;
    float result = 0.0f;

    const auto counts = measureOnThread ([&] {
        const auto x = input * gain.load();
        const auto sum = (double) x * x;
        result = std::log10 ((float) std::sqrt (sum)) + (float) std::pow ((double) x, 64.0)
               + std::exp (std::log (x) - std::log (gain.load()));
    });

    EXPECT_TRUE (counts.isClean()) << counts.describe();
    EXPECT_TRUE (std::isfinite (result));
}

TEST_F (RealTimeProbeControl, TrappedSystemCallsStillDoTheirWork)
{
    long writeResult = 0;
    int writeErrno = 0;
    pid_t parent = 0;
    long threadId = 0;

    const auto counts = measureOnThread ([&] {
        errno = 0;
        writeResult = ::write (-1, "", 0);
        writeErrno = errno;
        parent = ::getppid();
        threadId = ::syscall (SYS_gettid);
    });

    EXPECT_EQ (counts.syscalls, 3) << counts.describe();
    EXPECT_EQ (counts.syscallNumbers[0], SYS_write);
    EXPECT_EQ (counts.syscallNumbers[1], SYS_getppid);
    EXPECT_EQ (counts.syscallNumbers[2], SYS_gettid);

    EXPECT_EQ (writeResult, -1);
    EXPECT_EQ (writeErrno, EBADF);
    EXPECT_EQ (parent, ::getppid());
    EXPECT_NE (threadId, ::syscall (SYS_gettid)) << "the call must have run on the measured thread";
}

TEST_F (RealTimeProbeControl, OtherThreadsAreNotCounted)
{
    std::atomic<int> stage { 0 };

    std::thread other ([&] {
        while (stage.load() != 1) {}

        auto* p = std::malloc (128);
        escape (p);
        std::free (p);
        { const std::lock_guard<std::mutex> l (plainMutex); }
        [[maybe_unused]] auto r = ::getppid();

        stage.store (2);
    });

    const auto counts = measureOnThread ([&] {
        stage.store (1);

        while (stage.load() != 2) {}
    });

    other.join();
    EXPECT_TRUE (counts.isClean()) << counts.describe();
}

//==============================================================================
// A parameter written on the render thread takes JUCE's own listener locks, which the probe must tell
// from a lock that a listener of ours takes, or that JUCE takes somewhere else on our behalf: it must
// put such a lock beyond JUCE's own and name the function that took it, whichever of JUCE's listener
// lists called the listener.
namespace
{
    class ControlProcessor : public juce::AudioProcessor
    {
    public:
        ControlProcessor()
            : tree (*this, nullptr, "control",
                    { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "level", 1 }, "Level",
                                                                   juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f) })
        {
        }

        const juce::String getName() const override { return "control"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}

        juce::AudioProcessorValueTreeState tree;
    };

    // What a listener of ours does when it hears the write; not inlined, so that it is a function of
    // its own for the probe to name.
    [[gnu::noinline]] void takeOurStdMutex() { const std::lock_guard<std::mutex> l (plainMutex); }
    [[gnu::noinline]] void takeOurCriticalSection() { const juce::ScopedLock l (criticalSection); }
    [[gnu::noinline]] void postToTheMessageThread() { juce::MessageManager::callAsync ([] {}); }

    // Each of JUCE's listener lists that a parameter write calls, with a listener of ours on it.
    enum class ListenerOn { nothing, parameterTree, parameter, processor };

    class OurListener : public juce::AudioProcessorValueTreeState::Listener,
                        public juce::AudioProcessorParameter::Listener,
                        public juce::AudioProcessorListener
    {
    public:
        OurListener (ControlProcessor& p, ListenerOn list, void (*whenHeard)())
            : processor (p), on (list), action (whenHeard)
        {
            switch (on)
            {
                case ListenerOn::parameterTree: processor.tree.addParameterListener ("level", this); break;
                case ListenerOn::parameter:     processor.tree.getParameter ("level")->addListener (this); break;
                case ListenerOn::processor:     processor.addListener (this); break;
                case ListenerOn::nothing:       break;
            }
        }

        ~OurListener() override
        {
            switch (on)
            {
                case ListenerOn::parameterTree: processor.tree.removeParameterListener ("level", this); break;
                case ListenerOn::parameter:     processor.tree.getParameter ("level")->removeListener (this); break;
                case ListenerOn::processor:     processor.removeListener (this); break;
                case ListenerOn::nothing:       break;
            }
        }

        void parameterChanged (const juce::String&, float) override { action(); }
        void parameterValueChanged (int, float) override { action(); }
        void parameterGestureChanged (int, bool) override {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { action(); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    private:
        ControlProcessor& processor;
        const ListenerOn on;
        void (*const action)();
    };

    struct AttributionCase
    {
        const char* name;
        ListenerOn listenerOn;
        void (*whenHeard)();
        const char* takerNamed; // the function that must be named as taking a lock beyond JUCE's own; nullptr if none may
    };

    std::ostream& operator<< (std::ostream& os, const AttributionCase& c) { return os << c.name; }

    const AttributionCase attributionCases[] = {
        //  name                                   our listener on              when it hears the write   named as the taker
        { "JucesListenersOnly",                    ListenerOn::nothing,         nullptr,                  nullptr },
        { "TreeListenerTakesAStdMutex",            ListenerOn::parameterTree,   takeOurStdMutex,          "takeOurStdMutex" },
        { "TreeListenerTakesACriticalSection",     ListenerOn::parameterTree,   takeOurCriticalSection,   "takeOurCriticalSection" },
        { "ParameterListenerTakesAStdMutex",       ListenerOn::parameter,       takeOurStdMutex,          "takeOurStdMutex" },
        { "ProcessorListenerTakesACriticalSection", ListenerOn::processor,      takeOurCriticalSection,   "takeOurCriticalSection" },
        // JUCE's own function, but reached through ours and not one of its listener or callback locks.
        { "TreeListenerPostsToTheMessageThread",   ListenerOn::parameterTree,   postToTheMessageThread,   "juce::InternalMessageQueue::postMessage" },
    };

    class RealTimeProbeAttribution : public ::testing::TestWithParam<AttributionCase>
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (thread.trapsSystemCalls()) << thread.trapError();
        }

        rtprobe::MeasuredThread thread;
    };
}

TEST_P (RealTimeProbeAttribution, ParameterWriteOnTheMeasuredThreadPutsEachLockDownToJuceOrBeyond)
{
    const auto& c = GetParam();
    ControlProcessor processor;
    const auto listener = c.whenHeard != nullptr ? std::make_unique<OurListener> (processor, c.listenerOn, c.whenHeard) : nullptr;
    auto* parameter = processor.tree.getParameter ("level");

    rtprobe::Counts counts;
    thread.run ([&] {
        // Whatever JUCE sets up at a first write is set up outside the measurement.
        parameter->setValueNotifyingHost (0.25f);
        counts = rtprobe::measure ([&] { parameter->setValueNotifyingHost (0.75f); });
    });

    SCOPED_TRACE (counts.describe());
    EXPECT_GT (counts.locks, counts.locksBeyondJuce) << "JUCE's own listener locks are taken and known as such";

    if (c.takerNamed == nullptr)
    {
        EXPECT_EQ (counts.locksBeyondJuce, 0);
        EXPECT_TRUE (counts.isCleanExceptForJucesOwnLocks());
        EXPECT_FALSE (counts.isClean());
    }
    else
    {
        EXPECT_GT (counts.locksBeyondJuce, 0);
        EXPECT_FALSE (counts.isCleanExceptForJucesOwnLocks());
        ASSERT_FALSE (counts.lockSitesBeyondJuce.empty());
        EXPECT_NE (counts.lockSitesBeyondJuce.front().find (c.takerNamed), std::string::npos)
            << "the first site must start at " << c.takerNamed;
    }

    // Drains a posted message, so that it never runs after the test.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

INSTANTIATE_TEST_SUITE_P (Writes, RealTimeProbeAttribution, ::testing::ValuesIn (attributionCases),
                          [] (const auto& row) { return std::string (row.param.name); });
