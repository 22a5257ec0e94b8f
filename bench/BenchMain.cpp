#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

// The processors under measurement expect JUCE to be initialised, as it is inside a host.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
