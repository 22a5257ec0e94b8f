#pragma once

#include <string>

// How every test program treats JUCE's failed assertions, its own and the plug-in's (test builds keep
// them active and logged, see TANDRELLE_ASSERTIONS): each one fails the test that reached it, on
// whatever thread, unless the test expects it. The in-process programs hear them through a logger
// they install in JUCE; the lilv program through the function its bundle calls (tests/lv2/BundleLog.h).
namespace failedassertions
{
    // While one lives, failed assertions are logged but fail no test: for a test that hands JUCE input
    // it asserts on (values that are not numbers, say).
    class ExpectedAssertions
    {
    public:
        ExpectedAssertions();
        ~ExpectedAssertions();

        // How many failed since this one was made.
        int logged() const noexcept;

        static int active() noexcept;

    private:
        const int loggedBefore;
    };

    // A message that JUCE logged, shown as it comes; a failed assertion fails the running test unless
    // one is expected. Once the tests have run, what is still logged (as the program closes) is only shown.
    void logged (const std::string& message, const char* whoseAssertion);

    void testsRun (bool running) noexcept;
}
