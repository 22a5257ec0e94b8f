#pragma once

#include "TestHost.h"

namespace testhost
{
    // A primary and a secondary: two instances created in this order, so that their creation times
    // order them, and registered as a host registers the instances of a project when it saves it, one
    // after the other before the message thread's turn. When the constructor returns, the roles have
    // taken effect and the primary's partner proxy is linked to the secondary.
    class LinkedPair
    {
    public:
        struct Options
        {
            // The wrapper that opens both.
            Format format = Format::audioUnit;

            // Prepared before they register, as a host that runs them; otherwise never prepared.
            bool prepared = false;
            double sampleRate = 44100.0;
            int maximumBlockSize = 512;
        };

        LinkedPair();
        explicit LinkedPair (const Options& options);

    private:
        // Declared first, so destroyed last: once the secondary and then the primary have closed, the
        // message thread delivers what their closing posted.
        struct SettlesWhenClosed
        {
            ~SettlesWhenClosed();
        } settlesWhenClosed;

    public:
        PluginInstance primary, secondary;
    };
}
