#pragma once

#include <string>

// The parts of a demangled function name that tell functions apart, whichever tool demangled it.
namespace rtprobe
{
    // Without its return type and parameters, template arguments kept: "void juce::ListenerList<A, B>
    // ::call<F>(F&&)" is "juce::ListenerList<A, B>::call<F>". A lambda's enclosing function stays part
    // of the name ("f()::{lambda(int)#1}::operator()").
    std::string qualifiedFunctionName (const std::string& demangled);

    // The same without template arguments: "juce::ListenerList::call".
    std::string plainFunctionName (const std::string& demangled);

    // The last part of that: "call".
    std::string unqualifiedFunctionName (const std::string& demangled);
}
