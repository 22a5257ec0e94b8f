/*
 * Shared helpers for the editor tests. They open an instance's view as the plugin's editor class,
 * and provide a scripted partner processor whose levels, channel count, role and track name a test
 * sets. Further helpers measure a component's bounds in an ancestor's coordinates, take snapshots
 * and write them as PNG files under TANDRELLE_SNAPSHOT_DIR, and compare images pixel by pixel.
 */
#pragma once

#include "LinkedPair.h"
#include "RegistryTest.h"

#include "core/JuceCompat.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <thread>

namespace edtest
{
    // Casts the host's view to the plugin's editor class; the cast yields null when the view is of
    // another type, and the expectation reports that as a failure.
    inline PluginProcessorEditor& openEditor (testhost::PluginInstance& instance)
    {
        auto* editor = dynamic_cast<PluginProcessorEditor*> (instance.openView());
        EXPECT_NE (editor, nullptr);
        return *editor;
    }

    // A partner channel whose levels, channel count and role the test sets.
    class ScriptedChannel : public DummyProcessor
    {
    public:
        explicit ScriptedChannel (int role = (int) InstanceRole::primary) { instanceRole = role; }

        // Channel 0 reads the first level, and any other channel index reads the second.
        float getRMSValue (const int& channel) const override { return levels[channel == 0 ? 0 : 1]; }
        int getNumChannels() const override { return channels; }

        void setRole (int role) { instanceRole = role; }
        void setTrackName (const juce::String& name) { trackProperties = juce_compat::namedTrack (name); }

        float levels[2] { -60.0f, -60.0f };
        int channels = 2;
    };

    inline juce::Rectangle<int> boundsIn (juce::Component& ancestor, juce::Component& component)
    {
        // Converts the component's own bounds into the ancestor's coordinate space, so controls
        // nested several panels deep can be compared with window-level boxes.
        return ancestor.getLocalArea (&component, component.getLocalBounds());
    }

    inline juce::Image snapshot (juce::Component& component)
    {
        // Renders the component with its children, at scale 1.
        return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    }

    inline juce::File snapshotFile (const juce::String& name)
    {
        const juce::File directory (TANDRELLE_SNAPSHOT_DIR);
        directory.createDirectory();
        return directory.getChildFile (name + ".png");
    }

    inline void writeSnapshot (juce::Component& component, const juce::String& name)
    {
        // A clicked button shows pressed until it has been painted once and its timer has run,
        // as it would in a window on screen.
        snapshot (component);
        testhost::pumpFor (std::chrono::milliseconds (150));

        const auto file = snapshotFile (name);
        // The old file is deleted first because FileOutputStream appends to an existing file.
        file.deleteFile();

        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (snapshot (component), stream));
    }

    inline bool sameImages (const juce::Image& a, const juce::Image& b)
    {
        // Images of different sizes never match; otherwise a single differing pixel makes them
        // unequal.
        if (a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }

    inline bool isNearlyWhite (juce::Colour c)
    {
        // All four channels must exceed 0xf0, so a translucent white does not count.
        return c.getAlpha() > 0xf0 && c.getRed() > 0xf0 && c.getGreen() > 0xf0 && c.getBlue() > 0xf0;
    }
}

namespace juce
{
    // Readable failures for the bounds tables.
    inline void PrintTo (const Rectangle<int>& r, std::ostream* os) { *os << r.toString(); }
}
