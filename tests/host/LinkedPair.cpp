/*
 * Builds the two instances of a LinkedPair in the order that sets their creation times, optionally
 * prepares both, then registers both before a single settle so that the roles and the link are in
 * place when construction ends.
 */
#include "LinkedPair.h"

#include "Registry.h"

namespace testhost
{
    LinkedPair::LinkedPair() : LinkedPair (Options {})
    {
    }

    LinkedPair::LinkedPair (const Options& options)
        : primary (juce::AudioChannelSet::stereo(), options.format),
          secondary (juce::AudioChannelSet::stereo(), options.format)
    {
        if (options.prepared)
            for (auto* instance : { &primary, &secondary })
                instance->prepare (options.sampleRate, options.maximumBlockSize);

        // Both register in one call, so neither sees the message thread run between the two
        // registrations.
        registerInstances ({ &primary, &secondary });
    }

    LinkedPair::SettlesWhenClosed::~SettlesWhenClosed()
    {
        // Runs after both instances are destroyed, so what their closing posted is delivered
        // within the test.
        settle();
    }
}
