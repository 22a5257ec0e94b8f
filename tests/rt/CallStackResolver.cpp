/*
 * Turns the return addresses of a recorded stack into named frames. resolve() answers what it can
 * from a cache guarded by cacheLock and passes the rest to a helper thread through the request and
 * answer fields, which requestLock and one condition variable guard. The helper runs lookUp(),
 * which sends addresses in the executable to addr2line as file offsets and names those in shared
 * libraries with dladdr(). The helper is started by the constructor, so every addr2line process is
 * started from that thread. The destructor sets quitting and joins the helper, which still answers
 * a request already pending before it returns.
 */
#include "CallStackResolver.h"

#include "FunctionNames.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace
{
    // A function of the executable, whose object dladdr() then names.
    void executableAnchor() {}

    // A return address points after its call; the call itself is one byte before.
    const char* callSiteOf (const void* returnAddress)
    {
        // Without the step back, a call that is the last instruction of a function would be named
        // after whatever function follows it, because the return address already lies past its
        // end.
        return static_cast<const char*> (returnAddress) - 1;
    }

    std::string demangled (const char* name)
    {
        int status = 0;
        // __cxa_demangle allocates with malloc, so free is the deleter. A name that is not a
        // mangled C++ name, such as "malloc", gives a nonzero status and is kept as it is.
        std::unique_ptr<char, decltype (&std::free)> text (abi::__cxa_demangle (name, nullptr, nullptr, &status), &std::free);
        return status == 0 && text != nullptr ? std::string (text.get()) : std::string (name);
    }

    std::string fileNameOf (const char* path)
    {
        // For example, "/usr/lib/libc.so.6" becomes "libc.so.6".
        return std::filesystem::path (path).filename().string();
    }

    std::string hex (std::uintptr_t value)
    {
        // "0x", two hex digits per byte of the value, and the terminator: 19 bytes for an 8-byte
        // value.
        char text[2 + 2 * sizeof (value) + 1];
        std::snprintf (text, sizeof (text), "0x%lx", (unsigned long) value);
        return text;
    }

    // Runs addr2line on the executable's file offsets and answers its frames for each, in order:
    // with -a, each offset's group of function and location lines starts with the offset itself.
    std::vector<std::vector<rtprobe::Frame>> runAddr2line (const std::string& executable,
                                                           const std::vector<std::uintptr_t>& offsets)
    {
        // -a prints each address before its frames, -f the function names, -C demangles them, and
        // -i adds the functions inlined there. The path is single-quoted for the shell.
        std::string command = "addr2line -a -f -C -i -e '" + executable + "'";

        for (const auto offset : offsets)
            command += " " + hex (offset);

        std::vector<std::vector<rtprobe::Frame>> groups;
        // The pclose deleter waits for the child to finish. If popen fails, no groups come back
        // and lookUp gives each of these addresses an empty frame list.
        std::unique_ptr<FILE, decltype (&pclose)> output (popen (command.c_str(), "r"), &pclose);

        if (output == nullptr)
            return groups;

        std::vector<std::string> lines;
        std::string line;

        // Builds the output up into lines. A last line without a trailing newline is not kept.
        for (int c; (c = std::fgetc (output.get())) != EOF;)
        {
            if (c == '\n')
                lines.push_back (std::move (line)), line.clear();
            else
                line += (char) c;
        }

        for (size_t i = 0; i < lines.size(); ++i)
        {
            // An address line opens a new group. Every other line is a function name with its
            // location on the line after it, so names and locations are consumed in pairs (the ++i
            // below).
            if (lines[i].rfind ("0x", 0) == 0)
            {
                groups.emplace_back();
                continue;
            }

            // A name that comes before any address line, or that has no location line after it,
            // ends the parse. The groups read so far are kept.
            if (groups.empty() || i + 1 >= lines.size())
                break;

            auto location = lines[i + 1];

            // For example, "/src/a/Foo.cpp:42 (discriminator 3)" becomes "Foo.cpp:42".
            if (const auto discriminator = location.find (" (discriminator"); discriminator != std::string::npos)
                location.erase (discriminator);

            if (const auto slash = location.rfind ('/'); slash != std::string::npos)
                location.erase (0, slash + 1);

            groups.back().push_back ({ lines[i], location == "??:0" || location == "??:?" ? std::string() : location });
            ++i;
        }

        // addr2line (binutils 2.40) sometimes names the innermost of several inlined functions after
        // the function that they are all inlined into, which it then names again as the outermost; the
        // location it gives is still the inlined function's own. Such a frame stays, without a name.
        for (auto& group : groups)
            if (group.size() > 1 && rtprobe::unqualifiedFunctionName (group.front().function)
                                        == rtprobe::unqualifiedFunctionName (group.back().function))
                group.front().function.clear();

        return groups;
    }
}

namespace rtprobe
{
    CallStackResolver& CallStackResolver::instance()
    {
        // Constructed on the first call, which also starts the helper; destroyed at program exit,
        // which stops it.
        static CallStackResolver resolver;
        return resolver;
    }

    CallStackResolver::CallStackResolver()
    {
        std::error_code error;
        // With an error_code, read_symlink does not throw; on failure the path is empty.
        executablePath = std::filesystem::read_symlink ("/proc/self/exe", error).string();

        Dl_info info {};

        // dli_fbase is the load base of the object that holds the anchor; addresses with the same
        // base are in the executable. If dladdr fails, executableBase stays nullptr and lookUp
        // names every address with dladdr.
        if (dladdr (reinterpret_cast<const void*> (&executableAnchor), &info) != 0)
            executableBase = static_cast<const char*> (info.dli_fbase);

        // Started only after executablePath and executableBase are set, because lookUp on the
        // helper reads them.
        helper = std::thread ([this] { helperMain(); });
    }

    CallStackResolver::~CallStackResolver()
    {
        {
            const std::lock_guard<std::mutex> lock (requestLock);
            // Setting quitting under requestLock keeps the helper from checking its predicate and
            // then sleeping past the notification.
            quitting = true;
        }

        requestChanged.notify_all();
        // The join must finish before the mutex, the condition variable and the fields the helper
        // uses are destroyed.
        helper.join();
    }

    std::map<const void*, std::vector<Frame>> CallStackResolver::resolve (const std::vector<const void*>& returnAddresses)
    {
        std::map<const void*, std::vector<Frame>> resolved;
        std::vector<const void*> missing;

        {
            const std::lock_guard<std::mutex> lock (cacheLock);

            for (const auto* address : returnAddresses)
            {
                // An address repeated in returnAddresses is looked up only once, and missing holds
                // no duplicates.
                if (resolved.count (address) != 0)
                    continue;

                if (const auto known = cache.find (address); known != cache.end())
                    resolved.emplace (address, known->second);
                else if (std::find (missing.begin(), missing.end(), address) == missing.end())
                    missing.push_back (address);
            }
        }

        if (missing.empty())
            return resolved;

        std::map<const void*, std::vector<Frame>> found;

        {
            // One request at a time: the helper answers them in turn.
            std::unique_lock<std::mutex> lock (requestLock);
            // busy lets only one caller have a request in flight, so that answer never holds
            // frames from two requests.
            requestChanged.wait (lock, [this] { return ! busy; });

            busy = true;
            request = missing;
            requestPending = true;
            requestChanged.notify_all();

            // The helper fills answer and sets answerReady. The helper looks the addresses up with
            // the lock released, so other callers can reach their busy wait in the meantime.
            requestChanged.wait (lock, [this] { return answerReady; });
            found = std::move (answer);
            answer.clear();
            answerReady = false;
            busy = false;
            // One condition variable serves callers waiting on busy and the helper waiting on
            // requestPending; notify_all wakes them all, and each rechecks its own predicate.
            requestChanged.notify_all();
        }

        // The cache is filled only after the request lock is released. A caller that missed the
        // same address meanwhile makes its own request for it and writes the same entry again.
        const std::lock_guard<std::mutex> lock (cacheLock);

        for (auto& [address, frames] : found)
        {
            // Copied into the cache before the frames are moved into the result.
            cache[address] = frames;
            resolved.emplace (address, std::move (frames));
        }

        return resolved;
    }

    void CallStackResolver::helperMain()
    {
        std::unique_lock<std::mutex> lock (requestLock);

        for (;;)
        {
            // A pending request is answered even when quitting is set; the helper returns only
            // when nothing is pending.
            requestChanged.wait (lock, [this] { return quitting || requestPending; });

            if (! requestPending)
                return;

            // Moving the request out and clearing it under the lock leaves the field empty for the
            // next caller.
            const auto addresses = std::move (request);
            request.clear();
            requestPending = false;

            // The lock is released while addr2line runs so that resolve() callers and the
            // destructor can take requestLock.
            lock.unlock();
            auto frames = lookUp (addresses);
            lock.lock();

            answer = std::move (frames);
            answerReady = true;
            requestChanged.notify_all();
        }
    }

    std::map<const void*, std::vector<Frame>> CallStackResolver::lookUp (const std::vector<const void*>& addresses) const
    {
        std::map<const void*, std::vector<Frame>> frames;
        std::vector<const void*> inExecutable;
        std::vector<std::uintptr_t> offsets;

        for (const auto* address : addresses)
        {
            Dl_info info {};
            // The call site, not the return address, decides which object the address belongs to.
            const auto known = dladdr (callSiteOf (address), &info) != 0;

            if (known && executableBase != nullptr && info.dli_fbase == executableBase)
            {
                inExecutable.push_back (address);
                // The offset from the load base is the address that addr2line looks up in the
                // file. For example, a call site at base + 0x1234 is sent as 0x1234.
                offsets.push_back ((std::uintptr_t) (callSiteOf (address) - executableBase));
            }
            else
            {
                frames[address] = lookUpInLibrary (address);
            }
        }

        // A long list goes in parts, each within the limits of a command line.
        constexpr size_t addressesPerRun = 512;

        // For example, 1100 offsets run as 512, 512 and 76.
        for (size_t start = 0; start < offsets.size(); start += addressesPerRun)
        {
            const auto end = std::min (offsets.size(), start + addressesPerRun);
            const auto groups = runAddr2line (executablePath, { offsets.begin() + (long) start, offsets.begin() + (long) end });

            for (size_t i = start; i < end; ++i)
                frames[inExecutable[i]] = i - start < groups.size() ? groups[i - start] : std::vector<Frame> {};
        }

        return frames;
    }

    std::vector<Frame> CallStackResolver::lookUpInLibrary (const void* address) const
    {
        Dl_info info {};

        // An address that dladdr cannot place in any object gets no frames.
        if (dladdr (callSiteOf (address), &info) == 0 || info.dli_fname == nullptr)
            return {};

        const auto library = fileNameOf (info.dli_fname);

        if (info.dli_sname == nullptr)
            return { { library + "+" + hex ((std::uintptr_t) (callSiteOf (address) - static_cast<const char*> (info.dli_fbase))), library } };

        return { { demangled (info.dli_sname), library } };
    }
}
