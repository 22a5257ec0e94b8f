#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rtprobe
{
    // One function on a call stack, as the executable's debug information or a library's exported
    // symbols name it.
    struct Frame
    {
        std::string function; // demangled, with its namespace, template arguments and parameters;
                              // empty for an inlined function whose name is not known
        std::string location; // file:line, or the library's name, or empty when unknown
    };

    // Names the return addresses that backtrace() recorded.
    //
    // The test program, the plug-in and JUCE are linked into one executable with hidden visibility,
    // so dladdr() names none of them: their addresses are looked up in the executable's own debug
    // information by addr2line, which also expands the functions inlined at each address. Addresses
    // in shared libraries (the C and C++ runtimes) are named by dladdr().
    //
    // addr2line runs as a child process, started from a helper thread that the first user creates:
    // a MeasuredThread's seccomp filter is inherited by every process it starts, and would end one.
    // So the first call must come from a thread without the filter; MeasuredThread makes sure of it.
    class CallStackResolver
    {
    public:
        static CallStackResolver& instance();

        // For each address, the frames there, innermost (inlined) function first. Answers are kept, so
        // each address is looked up once in the life of the program.
        std::map<const void*, std::vector<Frame>> resolve (const std::vector<const void*>& returnAddresses);

    private:
        CallStackResolver();
        ~CallStackResolver();

        void helperMain();
        std::map<const void*, std::vector<Frame>> lookUp (const std::vector<const void*>& addresses) const;
        std::vector<Frame> lookUpInLibrary (const void* address) const;

        std::string executablePath;
        const char* executableBase = nullptr;

        std::mutex cacheLock;
        std::map<const void*, std::vector<Frame>> cache;

        std::mutex requestLock;
        std::condition_variable requestChanged;
        std::vector<const void*> request;
        std::map<const void*, std::vector<Frame>> answer;
        bool busy = false;
        bool requestPending = false;
        bool answerReady = false;
        bool quitting = false;
        std::thread helper;
    };
}
