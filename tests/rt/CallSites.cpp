#include "CallSites.h"

#include "FunctionNames.h"

namespace
{
    using rtprobe::Frame;

    bool startsWith (const std::string& text, const char* prefix)
    {
        return text.rfind (prefix, 0) == 0;
    }

    std::string plainName (const Frame& frame)
    {
        return rtprobe::plainFunctionName (frame.function);
    }

    bool isLockPrimitiveOrWrapper (const std::string& plain)
    {
        static const char* const prefixes[] = {
            "pthread_", "__pthread_", "sem_", "__gthread_",
            "std::mutex::", "std::recursive_mutex::", "std::timed_mutex::", "std::recursive_timed_mutex::",
            "std::shared_mutex::", "std::shared_timed_mutex::", "std::__shared_mutex_pthread::", "std::__shared_mutex_cv::",
            "std::lock_guard::", "std::unique_lock::", "std::scoped_lock::", "std::shared_lock::",
            "std::condition_variable::", "std::_V2::condition_variable_any::", "std::condition_variable_any::", "std::__condvar::",
            "juce::CriticalSection::enter", "juce::CriticalSection::tryEnter",
            "juce::GenericScopedLock::", "juce::GenericScopedTryLock::",
            // Takes the lock again as it goes.
            "juce::GenericScopedUnlock::",
            // Takes the processor's listener lock for whichever JUCE function called it.
            "juce::AudioProcessor::getListenerLocked",
        };

        for (const auto* prefix : prefixes)
            if (startsWith (plain, prefix))
                return true;

        return plain == "std::lock" || plain == "std::try_lock";
    }

    struct JucePlace
    {
        const char* plainName;
        bool anyFunctionStartingSo; // "juce::ListenerList::call" stands for call, callChecked, callCheckedExcluding...
        const char* onlyInstantiatedAs; // the qualified name must start so; nullptr for any
    };

    // JUCE 7.0.5's and JUCE 8.0.11's names for the places that take these locks.
    const JucePlace jucesOwnPlaces[] = {
        // The parameter's listener lock, held while its listeners (the processor's included) run.
        { "juce::AudioProcessorParameter::sendValueChangedMessageToListeners", false, nullptr },
        // The processor's listener lock, on the way from a parameter index to its listeners.
        { "juce::AudioProcessor::sendParamChangeMessageToListeners", false, nullptr },
        // The parameter tree's adapter: its listener list's lock...
        { "juce::AudioProcessorValueTreeState::ParameterAdapter::LockedListeners::call", false, nullptr },
        // ...and the check of JUCE 8's listener list, in builds with assertions, that no other thread walks it.
        { "juce::ListenerList::call", true, "juce::ListenerList<juce::AudioProcessorValueTreeState::Listener," },
        // The callback lock, held by JUCE's LV2 wrapper around every block.
        { "juce::lv2_client::LV2PluginInstance::run", false, nullptr },
    };

    bool isJucesOwnPlace (const Frame& frame)
    {
        const auto qualified = rtprobe::qualifiedFunctionName (frame.function);
        const auto plain = rtprobe::plainFunctionName (frame.function);

        for (const auto& place : jucesOwnPlaces)
        {
            const auto nameMatches = place.anyFunctionStartingSo ? startsWith (plain, place.plainName)
                                                                 : plain == place.plainName;

            if (nameMatches && (place.onlyInstantiatedAs == nullptr || startsWith (qualified, place.onlyInstantiatedAs)))
                return true;
        }

        return false;
    }

    bool isAllocator (const std::string& plain)
    {
        static const char* const names[] = {
            "malloc", "calloc", "realloc", "free", "posix_memalign", "aligned_alloc", "memalign",
        };

        static const char* const prefixes[] = {
            "operator new", "operator delete",
            "std::__new_allocator::", "__gnu_cxx::new_allocator::", "std::allocator::", "std::allocator_traits::",
        };

        for (const auto* name : names)
            if (plain == name)
                return true;

        for (const auto* prefix : prefixes)
            if (startsWith (plain, prefix))
                return true;

        return false;
    }

    std::string describe (const Frame& frame)
    {
        const auto plain = frame.function.empty() ? std::string ("an inlined function") : plainName (frame);
        return frame.location.empty() ? plain : plain + " (" + frame.location + ")";
    }
}

namespace rtprobe
{
    const Frame* frameThatTookTheLock (const std::vector<Frame>& stack)
    {
        for (size_t i = 0; i < stack.size(); ++i)
        {
            // A function without a name that a lock wrapper inlined is part of taking the lock.
            if (stack[i].function.empty())
            {
                if (i + 1 < stack.size() && isLockPrimitiveOrWrapper (plainName (stack[i + 1])))
                    continue;

                return &stack[i];
            }

            if (! isLockPrimitiveOrWrapper (plainName (stack[i])))
                return &stack[i];
        }

        return nullptr;
    }

    bool isJucesOwnLock (const std::vector<Frame>& stack)
    {
        const auto* taker = frameThatTookTheLock (stack);
        return taker != nullptr && isJucesOwnPlace (*taker);
    }

    std::string describeCallSite (const std::vector<Frame>& stack, SiteOf event)
    {
        constexpr size_t callersShown = 3;

        size_t first = 0;

        if (event == SiteOf::lock)
        {
            const auto* taker = frameThatTookTheLock (stack);
            first = taker != nullptr ? (size_t) (taker - stack.data()) : stack.size();
        }
        else if (event == SiteOf::allocation || event == SiteOf::free)
        {
            while (first < stack.size() && isAllocator (plainName (stack[first])))
                ++first;
        }

        if (first >= stack.size())
            return "an unknown place";

        auto text = describe (stack[first]);

        for (auto i = first + 1; i < stack.size() && i <= first + callersShown; ++i)
            text += " <- " + describe (stack[i]);

        return text;
    }
}
