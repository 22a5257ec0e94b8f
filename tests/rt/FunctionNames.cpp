/*
 * Cuts demangled C++ function names down to the forms that the call-site checks compare.
 * qualifiedName() drops the return type and the parameter list. Two helpers keep brackets from
 * being misread: endOfOperator() skips operator names, and matchingClose() finds the end of a
 * bracketed group. The plain form drops the qualified name's template arguments, and the
 * unqualified form then drops everything up to the last "::" outside brackets.
 */
#include "FunctionNames.h"

#include <cctype>
#include <cstring>

namespace
{
    bool isNameCharacter (char c)
    {
        return std::isalnum ((unsigned char) c) != 0 || c == '_';
    }

    // Where the name of an operator that starts at i ends ("operator()", "operator<<", "operator new[]",
    // "operator bool"), so that its brackets are not taken for the nesting of the name; i itself when
    // the text there is not an operator's name.
    size_t endOfOperator (const std::string& text, size_t i)
    {
        // "operator" counts only as a whole word: "my_operator" and "operatorX" are ordinary
        // names.
        if (text.compare (i, 8, "operator") != 0 || (i > 0 && isNameCharacter (text[i - 1])))
            return i;

        auto end = i + 8;

        if (end < text.size() && isNameCharacter (text[end]))
            return i;

        // "operator()" is handled first, since its empty brackets would otherwise look like a
        // parameter list.
        if (text.compare (end, 2, "()") == 0)
            return end + 2;

        // A named or conversion operator takes the word after the space ("operator new", "operator
        // bool"); symbol characters follow, so "operator new[]" ends after "]" and "operator<<"
        // after the second "<".
        if (end < text.size() && text[end] == ' ')
            for (++end; end < text.size() && isNameCharacter (text[end]);)
                ++end;

        while (end < text.size() && std::strchr ("<>=!+-*/%&|^~[],", text[end]) != nullptr)
            ++end;

        return end;
    }

    bool opens (char c) { return c == '(' || c == '<' || c == '{' || c == '['; }
    bool closes (char c) { return c == ')' || c == '>' || c == '}' || c == ']'; }

    size_t matchingClose (const std::string& text, size_t open)
    {
        int depth = 0;

        for (auto i = open; i < text.size(); ++i)
        {
            // Skipping operator names keeps the ">" of "operator>" inside a template argument from
            // closing the group early.
            if (const auto end = endOfOperator (text, i); end != i)
            {
                i = end - 1;
                continue;
            }

            if (opens (text[i]))
                ++depth;
            else if (closes (text[i]) && --depth == 0)
                return i;
        }

        return text.size();
    }

    // The demangled name without its return type and its parameters, template arguments kept:
    // "void juce::ListenerList<A, B>::call<F>(F&&)" is "juce::ListenerList<A, B>::call<F>". A lambda's
    // enclosing function stays part of the name ("f()::{lambda(int)#1}::operator()").
    std::string qualifiedName (std::string text)
    {
        // Rewritten so that its parentheses are not read as a parameter list; 21 is the length of
        // "(anonymous namespace)".
        for (auto anonymous = text.find ("(anonymous namespace)"); anonymous != std::string::npos;
             anonymous = text.find ("(anonymous namespace)"))
            text.replace (anonymous, 21, "{anonymous}");

        size_t start = 0;
        int depth = 0;

        for (size_t i = 0; i < text.size(); ++i)
        {
            if (depth == 0)
            {
                if (const auto end = endOfOperator (text, i); end != i)
                {
                    i = end - 1;
                    continue;
                }
            }

            const auto c = text[i];

            // A top-level "(" whose group is followed by "::" belongs to an enclosing function, so
            // scanning goes on past it. The first top-level "(" that is not followed so starts the
            // parameter list.
            if (c == '(' && depth == 0)
            {
                const auto close = matchingClose (text, i);

                if (text.compare (close + 1, 2, "::") == 0)
                {
                    i = close;
                    continue;
                }

                return text.substr (start, i - start);
            }

            // A space at depth 0 ends the return type, so the name starts after the last such
            // space: "void f(int)" gives "f". The space in "operator new" is already skipped.
            if (opens (c))
                ++depth;
            else if (closes (c))
                --depth;
            else if (c == ' ' && depth == 0)
                start = i + 1;
        }

        return text.substr (start);
    }

    // The qualified name without template arguments: "juce::ListenerList::call".
    std::string withoutTemplateArguments (const std::string& name)
    {
        std::string plain;
        int depth = 0;

        for (size_t i = 0; i < name.size(); ++i)
        {
            if (const auto end = endOfOperator (name, i); end != i)
            {
                if (depth == 0)
                    plain += name.substr (i, end - i);

                i = end - 1;
                continue;
            }

            // Only angle brackets count here: "std::map<int, std::vector<int>>::find" gives
            // "std::map::find". Operator names at depth 0 are copied whole, so "operator<" does
            // not open a template.
            if (name[i] == '<')
                ++depth;
            else if (name[i] == '>')
                --depth;
            else if (depth == 0)
                plain += name[i];
        }

        return plain;
    }
}

namespace rtprobe
{
    std::string qualifiedFunctionName (const std::string& demangled)
    {
        return qualifiedName (demangled);
    }

    std::string plainFunctionName (const std::string& demangled)
    {
        return withoutTemplateArguments (qualifiedName (demangled));
    }

    std::string unqualifiedFunctionName (const std::string& demangled)
    {
        const auto plain = plainFunctionName (demangled);
        int depth = 0;
        size_t start = 0;

        // Keeps what follows the last "::" outside brackets: "juce::ListenerList::call" gives
        // "call", and "f()::{lambda(int)#1}::operator()" gives "operator()".
        for (size_t i = 0; i < plain.size(); ++i)
        {
            if (opens (plain[i]))
                ++depth;
            else if (closes (plain[i]))
                --depth;
            else if (depth == 0 && plain.compare (i, 2, "::") == 0)
                start = i + 2;
        }

        return plain.substr (start);
    }
}
