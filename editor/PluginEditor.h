#pragma once

#include "Notifications.h"
#include "main_panel.h"

#include "../core/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The window's colour, behind everything else.
class BackgroundPanel : public juce::Component
{
public:
    BackgroundPanel() = default;
    ~BackgroundPanel() override;

    void paint (juce::Graphics& g) override;
};

// The title strip.
class WindowHeader : public juce::Component
{
public:
    WindowHeader() = default;
    ~WindowHeader() override;

    void paint (juce::Graphics& g) override;
};

// The maker's notice and the version.
class WindowFooter : public juce::Component
{
public:
    WindowFooter() = default;
    ~WindowFooter() override;

    void paint (juce::Graphics& g) override;
};

// The window of one instance: title, the two channel strips around the centre console, footer, and
// the notice that tells a secondary, inactive or bypassed instance why its controls are off.
// Its size lives in the processor's private tree, so it reopens as the user left it and travels
// with the project.
class PluginProcessorEditor : public juce::AudioProcessorEditor,
                              private juce::Value::Listener
{
public:
    explicit PluginProcessorEditor (LocalProcessor& processor);
    ~PluginProcessorEditor() override;

    void resized() override;

    void updateNotificationsVisibility();

    BackgroundPanel background;
    qopanel::MainPanel mainPanel;
    WindowHeader header;
    WindowFooter footer;
    Notifications::Bypassed bypassedNotice;
    Notifications::Inactive inactiveNotice;
    Notifications::Secondary secondaryNotice;

private:
    void valueChanged (juce::Value& value) override;

    LocalProcessor& localProcessor;
    juce::Value uiWidthValue;
    juce::Value uiHeightValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessorEditor)
};
