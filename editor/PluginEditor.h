#pragma once

#include "../core/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Stand-in window until the real editor lands: it offers the entry points the core posts to.
namespace chcont
{
    class ChannelContainer : public juce::Component
    {
    public:
        void updateChannelName() {}
    };
}

namespace chpanel
{
    class ChannelPanel : public juce::Component
    {
    public:
        chcont::ChannelContainer channelContainer;
    };
}

namespace qopanel
{
    class MainPanel : public juce::Component
    {
    public:
        chpanel::ChannelPanel leftChannelPanel, rightChannelPanel;
    };
}

class PluginProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit PluginProcessorEditor (LocalProcessor& p) : juce::AudioProcessorEditor (p) { setSize (550, 400); }
    void updateNotificationsVisibility() {}
    void resized() override {}

    qopanel::MainPanel mainPanel;
};
