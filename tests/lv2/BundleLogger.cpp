// Part of the LV2 bundle in builds that keep assertions (see CMakeLists.txt), never of the shipped one.
#include "BundleLog.h"

#include <juce_core/juce_core.h>

#include <dlfcn.h>

#include <iostream>

namespace
{
    // Installed while the bundle is loaded, before any instance or thread of the plug-in exists, and
    // removed as it is unloaded, after the last one is gone: JUCE reads its logger without a lock.
    class BundleLogger final : public juce::Logger
    {
    public:
        BundleLogger() { juce::Logger::setCurrentLogger (this); }

        ~BundleLogger() override
        {
            if (juce::Logger::getCurrentLogger() == this)
                juce::Logger::setCurrentLogger (nullptr);
        }

    private:
        void logMessage (const juce::String& message) override
        {
            if (testProgram != nullptr)
                testProgram (message.toRawUTF8());
            else
                std::cerr << message << std::endl; // as JUCE logs without a logger: a host, lv2info, a benchmark
        }

        const bundlelog::Function testProgram = reinterpret_cast<bundlelog::Function> (dlsym (RTLD_DEFAULT, bundlelog::functionName));
    };

    BundleLogger logger;
}
