/*
 * Checks in two ways that the installed LV2 bundle describes the plug-in correctly. The first runs
 * lv2info in a child process with LV2_PATH set to the test installation and parses its text
 * report. The second queries the loaded description through lilv via lv2tests::installation(). The
 * parser keeps the plug-in's name and, for each port, the set of type URIs. The lilv queries cover
 * audio ports, required features, the state interface, the five parameters and the maintainer's
 * address.
 */
#include "Lv2Tests.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdio>
#include <set>
#include <sstream>

namespace
{
    // What lv2info prints for one plug-in: its name and the type URIs of each port.
    struct Lv2infoReport
    {
        // Stays -1 when the pipe cannot be opened or the child does not exit normally.
        int exitCode = -1;
        std::string name;
        // One set per "Port ...:" heading, in the order lv2info prints the ports.
        std::vector<std::set<std::string>> portTypes;
    };

    std::string trim (const std::string& s)
    {
        const auto first = s.find_first_not_of (" \t");
        const auto last = s.find_last_not_of (" \t\r\n");
        // For example, "  Name: Tandrelle\r" becomes "Name: Tandrelle"; a line of only spaces and
        // tabs gives an empty string.
        return first == std::string::npos ? std::string() : s.substr (first, last - first + 1);
    }

    Lv2infoReport runLv2info (const std::string& uri)
    {
        // stderr is merged into the text that is read; LV2_PATH is set for this one command, and
        // the lv2info path is fixed when the tests are built.
        const auto command = "LV2_PATH='" + lv2tests::installation().lv2Path().string() + "' '" TANDRELLE_LV2INFO "' '" + uri + "' 2>&1";
        Lv2infoReport report;
        std::string text;

        if (auto* pipe = popen (command.c_str(), "r"))
        {
            char chunk[4096];

            while (const auto n = fread (chunk, 1, sizeof (chunk), pipe))
                text.append (chunk, n);

            const auto status = pclose (pipe);
            // pclose waits for the child; a normal exit gives its status, and anything else gives
            // -1.
            report.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        }

        std::istringstream lines (text);
        bool inType = false;

        for (std::string line; std::getline (lines, line);)
        {
            const auto content = trim (line);

            // Only a Name: line seen before the first port counts, so a port's own name line
            // cannot replace the plug-in's.
            if (content.rfind ("Name:", 0) == 0 && report.portTypes.empty())
                report.name = trim (content.substr (5));

            // A line that starts with "Port " and ends with a colon opens a new port's set; the
            // continue keeps that heading out of the Type handling below.
            if (content.rfind ("Port ", 0) == 0 && content.back() == ':')
            {
                report.portTypes.emplace_back();
                continue;
            }

            // A port's "Type:" line is followed by continuation lines holding only a URI.
            if (! report.portTypes.empty())
            {
                // "Type:" starts a run of URIs, with the first on the same line; later lines that
                // start with http and contain a colon but no space stay in that run, and any other
                // line ends it.
                if (content.rfind ("Type:", 0) == 0)
                {
                    inType = true;
                    report.portTypes.back().insert (trim (content.substr (5)));
                }
                else if (inType && content.find (':') != std::string::npos && content.find (' ') == std::string::npos
                         && content.rfind ("http", 0) == 0)
                {
                    report.portTypes.back().insert (content);
                }
                else
                {
                    inType = false;
                }
            }
        }

        return report;
    }

    int countPorts (const Lv2infoReport& report, const char* kind, const char* direction)
    {
        int n = 0;

        for (const auto& types : report.portTypes)
            n += (types.count (kind) != 0 && types.count (direction) != 0) ? 1 : 0;

        return n;
    }

    // A lilv node that frees itself.
    struct Node
    {
        // The Node takes ownership of the node; copies are deleted, so each node is freed once,
        // and uri and property return by value through guaranteed copy elision.
        explicit Node (LilvNode* n) : node (n) {}
        ~Node() { lilv_node_free (node); }
        Node (const Node&) = delete;
        Node& operator= (const Node&) = delete;

        LilvNode* node;
    };

    Node uri (const std::string& text) { return Node (lilv_new_uri (lv2tests::installation().world(), text.c_str())); }

    // The single value of a property of a subject in the loaded description.
    Node property (const Node& subject, const char* predicate)
    {
        // The predicate node is a temporary, freed at the end of this statement; the result,
        // possibly null, is owned by the returned Node.
        return Node (lilv_world_get (lv2tests::installation().world(), subject.node, uri (predicate).node, nullptr));
    }

    struct ParameterCase
    {
        const char* id;
        const char* label;
        float minimum, maximum, defaultValue;
        bool toggled;
    };

    // The writable parameters the description must declare: the bypass and the two muted flags are
    // 0..1 toggles, and the gains run from -6 to 6; only mutedR defaults to on.
    const ParameterCase parameters[] = {
        { "bypass", "Bypass", 0.0f, 1.0f, 0.0f, true },
        { "gainL", "L Gain", -6.0f, 6.0f, 0.0f, false },
        { "mutedL", "L Muted", 0.0f, 1.0f, 0.0f, true },
        { "gainR", "R Gain", -6.0f, 6.0f, 0.0f, false },
        { "mutedR", "R Muted", 0.0f, 1.0f, 1.0f, true },
    };
}

TEST (Lv2Description, Lv2infoFindsTandrelleWithTwoAudioInputsAndTwoAudioOutputs)
{
    const auto report = runLv2info (TANDRELLE_LV2_URI);

    // ASSERT stops the test here, since with a failed run every later check would compare an empty
    // report.
    ASSERT_EQ (report.exitCode, 0);
    EXPECT_EQ (report.name, "Tandrelle");
    EXPECT_EQ (countPorts (report, LV2_CORE__AudioPort, LV2_CORE__InputPort), 2);
    EXPECT_EQ (countPorts (report, LV2_CORE__AudioPort, LV2_CORE__OutputPort), 2);

    // Parameters travel as patch messages, not as control ports; no MIDI port exists at all.
    EXPECT_EQ (countPorts (report, LV2_ATOM__AtomPort, LV2_CORE__InputPort), 1);
    EXPECT_EQ (countPorts (report, LV2_ATOM__AtomPort, LV2_CORE__OutputPort), 1);
}

TEST (Lv2Description, Lv2infoDoesNotKnowAnotherUri)
{
    // The temporary LV2_PATH holds only our bundle, so the name lookup above cannot be answered by
    // anything else installed on the machine.
    const auto report = runLv2info (TANDRELLE_LV2_URI "-missing");

    // An unknown URI must make lv2info exit with an error and print no ports.
    EXPECT_NE (report.exitCode, 0);
    EXPECT_TRUE (report.portTypes.empty());
}

TEST (Lv2Description, BundleDeclaresTheStereoEffectAndWhatItNeedsFromTheHost)
{
    const auto* plugin = lv2tests::installation().plugin();
    ASSERT_NE (plugin, nullptr);

    // The name node belongs to the caller, so Node frees it.
    Node name (lilv_plugin_get_name (plugin));
    EXPECT_STREQ (lilv_node_as_string (name.node), "Tandrelle");

    auto portsOf = [&] (const char* kind, const char* direction)
    {
        // The trailing nullptr ends the list of classes that a port must belong to.
        return lilv_plugin_get_num_ports_of_class (plugin, uri (kind).node, uri (direction).node, nullptr);
    };

    EXPECT_EQ (portsOf (LV2_CORE__AudioPort, LV2_CORE__InputPort), 2u);
    EXPECT_EQ (portsOf (LV2_CORE__AudioPort, LV2_CORE__OutputPort), 2u);

    // Each of these must be a required feature; Instance in Lv2Host.cpp passes all three to the
    // plug-in.
    for (const auto* feature : { LV2_URID__map, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength })
    {
        // The list is fetched and freed on each pass, so every iteration owns its own copy.
        LilvNodes* required = lilv_plugin_get_required_features (plugin);
        EXPECT_TRUE (lilv_nodes_contains (required, uri (feature).node)) << feature;
        lilv_nodes_free (required);
    }

    // Hosts save and restore the instance (and with it its identity) through the state interface.
    EXPECT_TRUE (lilv_plugin_has_extension_data (plugin, uri (LV2_STATE__interface).node));
}

TEST (Lv2Description, BundleDeclaresTheFiveParametersWithTheirRangesAndDefaults)
{
    const auto* plugin = lv2tests::installation().plugin();
    ASSERT_NE (plugin, nullptr);

    // Duplicated because the plug-in's URI node belongs to lilv; Node frees only the copy.
    const Node pluginUri (lilv_node_duplicate (lilv_plugin_get_uri (plugin)));
    const Node writable (lilv_new_uri (lv2tests::installation().world(), LV2_PATCH__writable));
    LilvNodes* declared = lilv_world_find_nodes (lv2tests::installation().world(), pluginUri.node, writable.node, nullptr);

    // There must be exactly as many patch:writable properties as there are rows in parameters,
    // which is five.
    EXPECT_EQ (lilv_nodes_size (declared), std::size (parameters));

    for (const auto& expected : parameters)
    {
        SCOPED_TRACE (expected.id);
        // A parameter's URI is the plug-in URI, a colon and the ID, the same form that
        // Instance::parameterProperty maps.
        const auto parameter = uri (std::string (TANDRELLE_LV2_URI) + ":" + expected.id);

        EXPECT_TRUE (lilv_nodes_contains (declared, parameter.node));
        EXPECT_TRUE (lilv_world_ask (lv2tests::installation().world(), parameter.node,
                                     uri ("http://www.w3.org/1999/02/22-rdf-syntax-ns#type").node,
                                     uri (LV2_CORE_PREFIX "Parameter").node));

        const auto label = property (parameter, "http://www.w3.org/2000/01/rdf-schema#label");
        const auto minimum = property (parameter, LV2_CORE__minimum);
        const auto maximum = property (parameter, LV2_CORE__maximum);
        const auto defaultValue = property (parameter, LV2_CORE__default);

        // ASSERT ends this case when any property is missing, before a null node is read.
        ASSERT_TRUE (label.node != nullptr && minimum.node != nullptr && maximum.node != nullptr && defaultValue.node != nullptr);
        EXPECT_STREQ (lilv_node_as_string (label.node), expected.label);
        EXPECT_FLOAT_EQ (lilv_node_as_float (minimum.node), expected.minimum);
        EXPECT_FLOAT_EQ (lilv_node_as_float (maximum.node), expected.maximum);
        EXPECT_FLOAT_EQ (lilv_node_as_float (defaultValue.node), expected.defaultValue);

        // The toggles must carry lv2:portProperty lv2:toggled, and the gains must not.
        const bool toggled = lilv_world_ask (lv2tests::installation().world(), parameter.node,
                                             uri (LV2_CORE__portProperty).node, uri (LV2_CORE__toggled).node);
        EXPECT_EQ (toggled, expected.toggled);
    }

    lilv_nodes_free (declared);
}

TEST (Lv2Description, MaintainersAddressIsAMailAddressOrAbsent)
{
    // An empty address in the description reads as the address of the description file itself.
    const Node email (lilv_plugin_get_author_email (lv2tests::installation().plugin()));

    // rfind at position 0 tests for the prefix; the address itself is printed when the check
    // fails.
    if (email.node != nullptr)
        EXPECT_EQ (std::string (lilv_node_as_uri (email.node)).rfind ("mailto:", 0), 0u) << lilv_node_as_uri (email.node);
}
