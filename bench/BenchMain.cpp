#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <thread>

// The processors under measurement expect JUCE to be initialised, as it is inside a host, and they
// run as a host runs them: the benchmarks on a thread of their own, as on a render thread, while the
// main thread serves as the message thread and picks up what the processors hand it.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    std::thread renderThread ([]
                              {
                                  benchmark::RunSpecifiedBenchmarks();
                                  juce::MessageManager::getInstance()->stopDispatchLoop();
                              });

    juce::MessageManager::getInstance()->runDispatchLoop();
    renderThread.join();

    benchmark::Shutdown();
    return 0;
}
