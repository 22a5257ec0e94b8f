// What the installed plug-in costs a host while nothing plays: a process loads N instances of the
// bundle through lilv, runs a few blocks through each so that they join, then runs none for a few
// seconds, and prints how often each of its threads woke up and how much CPU time it took meanwhile,
// as the kernel counts them in /proc/self/task. With no instance the lilv world is loaded but the
// plug-in's module is not: the host's own baseline. The program prints what it sees and judges nothing.
//
//   tandrelle_lv2_idle                        N = 0, 1 and 64, idle for 5 s
//   tandrelle_lv2_idle [--seconds=S] N...     the given counts
//
// Every count runs in a process of its own and adds its rows to one table.
//
// A thread that blocks and is woken again counts one voluntary context switch, so voluntary switches
// per second are its wake-ups per second; involuntary ones are the times the scheduler took its core.
#include "Lv2Host.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
    namespace fs = std::filesystem;

    constexpr double sampleRate = 48000.0;
    constexpr uint32_t blockLength = 256;
    constexpr int joiningBlocks = 8;
    constexpr auto settling = std::chrono::seconds (1);
    constexpr const char* measureHereOption = "--in-this-process";

    struct ThreadCounters
    {
        std::string name;
        long long voluntarySwitches = 0;
        long long involuntarySwitches = 0;
        double cpuSeconds = 0.0;
    };

    std::string firstLineOf (const fs::path& file)
    {
        std::ifstream in (file);
        std::string line;
        std::getline (in, line);
        return line;
    }

    long long statusField (const fs::path& statusFile, const std::string& key)
    {
        std::ifstream in (statusFile);

        for (std::string line; std::getline (in, line);)
            if (line.rfind (key + ":", 0) == 0)
                return std::atoll (line.c_str() + key.size() + 1);

        return 0;
    }

    // schedstat counts a thread's time on a core in nanoseconds; stat's utime and stime count clock
    // ticks of 10 ms, too coarse for an idle thread, and stand in only where schedstat is missing.
    bool hasSchedstat() { return fs::exists ("/proc/self/schedstat"); }

    double cpuSecondsOf (const fs::path& task)
    {
        if (hasSchedstat())
            return (double) std::atoll (firstLineOf (task / "schedstat").c_str()) * 1e-9;

        // The name in stat's second field may hold spaces and parentheses: the fields after it start
        // after the last ')'.
        const auto stat = firstLineOf (task / "stat");
        std::istringstream fields (stat.substr (stat.rfind (')') + 2));
        std::string field;
        long long utime = 0, stime = 0;

        for (int index = 3; fields >> field; ++index)
        {
            if (index == 14)
                utime = std::atoll (field.c_str());
            else if (index == 15)
                stime = std::atoll (field.c_str());
        }

        return (double) (utime + stime) / (double) sysconf (_SC_CLK_TCK);
    }

    std::map<int, ThreadCounters> sampleThreads()
    {
        std::map<int, ThreadCounters> threads;

        for (const auto& entry : fs::directory_iterator ("/proc/self/task"))
        {
            const auto& task = entry.path();
            auto& counters = threads[std::atoi (task.filename().c_str())];
            counters.name = firstLineOf (task / "comm");
            counters.voluntarySwitches = statusField (task / "status", "voluntary_ctxt_switches");
            counters.involuntarySwitches = statusField (task / "status", "nonvoluntary_ctxt_switches");
            counters.cpuSeconds = cpuSecondsOf (task);
        }

        return threads;
    }

    // What each thread is, as far as the process can tell. The kernel keeps 15 characters of a thread's
    // name and refuses a longer one, so JUCE's "JUCE Plugin Message Thread" (and under JUCE 8 also its
    // "JUCE v8.0.11: Timer") keeps the program's name; JUCE's plug-in module starts its message thread
    // with the first instance, before the first timer starts JUCE's timer thread, so the unnamed threads
    // that came with the module are told apart by the order in which they started.
    std::map<int, std::string> rolesOf (const std::map<int, ThreadCounters>& threads, const std::map<int, ThreadCounters>& beforeModule)
    {
        std::map<int, std::string> roles;
        const auto programName = threads.count (getpid()) != 0 ? threads.at (getpid()).name : std::string();
        bool timerNamed = false;

        for (const auto& [tid, thread] : threads)
        {
            if (tid == getpid())
                roles[tid] = "the host's main thread (this program, asleep)";
            else if (thread.name == "JUCE Timer")
                roles[tid] = "JUCE's timer thread", timerNamed = true;
            else if (thread.name.rfind ("JUCE Plugin Mes", 0) == 0)
                roles[tid] = "JUCE's message thread";
        }

        std::vector<const char*> unnamedInStartOrder { "JUCE's message thread (by start order)" };

        if (! timerNamed)
            unnamedInStartOrder.push_back ("JUCE's timer thread (by start order)");

        auto next = unnamedInStartOrder.begin();

        // Thread ids grow in the order the threads start.
        for (const auto& [tid, thread] : threads)
            if (next != unnamedInStartOrder.end() && beforeModule.count (tid) == 0 && thread.name == programName && roles.count (tid) == 0)
                roles[tid] = *next++;

        return roles;
    }

    // Prints the process's rows of the table: one per thread, and their sum.
    void measure (int numInstances, double idleSeconds)
    {
        lv2host::Installation installation (TANDRELLE_LV2_BUNDLE, TANDRELLE_LV2_URI);
        const auto beforeModule = sampleThreads();
        std::vector<std::unique_ptr<lv2host::Instance>> instances;
        const auto input = lv2host::testSignal (blockLength);

        for (int i = 0; i < numInstances; ++i)
            instances.push_back (std::make_unique<lv2host::Instance> (installation, sampleRate, blockLength));

        for (int block = 0; block < joiningBlocks; ++block)
            for (auto& instance : instances)
                instance->run (input);

        // The plug-in's message thread finishes what the joining blocks asked of it before the count.
        std::this_thread::sleep_for (settling);

        const auto before = sampleThreads();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for (std::chrono::duration<double> (idleSeconds));
        const auto after = sampleThreads();
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        const auto roles = rolesOf (after, beforeModule);
        ThreadCounters total;

        for (const auto& [tid, now] : after)
        {
            // A thread that started during the idle seconds counts from zero.
            const auto it = before.find (tid);
            const auto then = it != before.end() ? it->second : ThreadCounters {};
            const auto voluntary = now.voluntarySwitches - then.voluntarySwitches;
            const auto involuntary = now.involuntarySwitches - then.involuntarySwitches;
            const auto cpu = now.cpuSeconds - then.cpuSeconds;
            const auto role = roles.count (tid) != 0 ? roles.at (tid) : std::string();

            std::printf ("| %d | %s | %s | %.1f | %.1f | %.2f |\n", numInstances, now.name.c_str(), role.c_str(),
                         (double) voluntary / seconds, (double) involuntary / seconds, 1000.0 * cpu / seconds);

            total.voluntarySwitches += voluntary;
            total.involuntarySwitches += involuntary;
            total.cpuSeconds += cpu;
        }

        std::printf ("| %d | all (%zu thread%s) | | %.1f | %.1f | %.2f |\n", numInstances, after.size(), after.size() == 1 ? "" : "s",
                     (double) total.voluntarySwitches / seconds,
                     (double) total.involuntarySwitches / seconds, 1000.0 * total.cpuSeconds / seconds);
    }

    // Every count in a process of its own, as JUCE's threads, once started, stay until the process ends;
    // the process runs under the program's own file name, which the kernel gives its threads as their
    // name.
    bool measureInItsOwnProcess (int count, double idleSeconds)
    {
        std::fflush (stdout);

        auto program = fs::read_symlink ("/proc/self/exe").string();
        auto secondsArgument = "--seconds=" + std::to_string (idleSeconds);
        auto countArgument = std::to_string (count);
        std::string inThisProcess = measureHereOption;
        char* arguments[] = { program.data(), inThisProcess.data(), secondsArgument.data(), countArgument.data(), nullptr };

        pid_t child = 0;
        int status = 0;

        return posix_spawn (&child, program.c_str(), nullptr, nullptr, arguments, environ) == 0
            && waitpid (child, &status, 0) == child && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }
}

int main (int argc, char** argv)
{
    double idleSeconds = 5.0;
    bool measureHere = false;
    std::vector<int> counts;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];

        if (argument.rfind ("--seconds=", 0) == 0)
            idleSeconds = std::atof (argument.c_str() + 10);
        else if (argument == measureHereOption)
            measureHere = true;
        else if (! argument.empty() && argument.find_first_not_of ("0123456789") == std::string::npos)
            counts.push_back (std::atoi (argument.c_str()));
        else
        {
            std::fprintf (stderr, "usage: %s [--seconds=S] [N...]   (N = 0 1 64 if none is given)\n", argv[0]);
            return 2;
        }
    }

    if (counts.empty())
        counts = { 0, 1, 64 };

    if (measureHere)
    {
        measure (counts.front(), idleSeconds);
        return 0;
    }

    std::printf ("Threads of a host process holding N instances of the bundle, idle for %.1f s after %d blocks each\n"
                 "and %lld s to settle; wake-ups: voluntary context switches; CPU time from %s. Tandrelle built %s.\n\n",
                 idleSeconds, joiningBlocks, (long long) settling.count(), hasSchedstat() ? "schedstat" : "stat (10 ms ticks)",
                 TANDRELLE_BUILD_DESCRIPTION);
    std::printf ("| N | thread | what it is | wake-ups/s | preempted/s | CPU ms/s |\n");
    std::printf ("|---|---|---|---|---|---|\n");

    int failures = 0;

    for (const auto count : counts)
    {
        if (! measureInItsOwnProcess (count, idleSeconds))
        {
            std::fprintf (stderr, "the measurement of %d instances failed\n", count);
            ++failures;
        }
    }

    return failures == 0 ? 0 : 1;
}
