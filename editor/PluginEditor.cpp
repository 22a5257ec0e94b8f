/*
 * Builds one instance's window: a background, a title strip, the main panel and a footer stacked
 * from top to bottom, with three notices laid over the main panel that say why the controls are
 * off. The window's size is kept in two properties of the processor's private tree. The
 * constructor reads them, resized writes the current size back, and valueChanged applies a size
 * written there from elsewhere. Every read, write and listener change on those properties happens
 * under the processor's private-params lock. updateNotificationsVisibility picks the notice from
 * the instance role and the bypass state.
 */
#include "PluginEditor.h"

namespace
{
    // Keys of the window's width and height in the processor's private tree.
    const juce::Identifier uiWidthId { "uiWidth" };
    const juce::Identifier uiHeightId { "uiHeight" };

    // Resize limits. A stored size outside them is clamped on opening, so a window with no stored
    // size yet, read as 0 by 0, opens at 550 by 400.
    constexpr int minimumWidth = 550;
    constexpr int minimumHeight = 400;
    constexpr int maximumWidth = 5500;
    constexpr int maximumHeight = 4000;

    const juce::String titleText { juce::CharPointer_UTF8 ("Tandrelle (\xc2\xbao0\xe2\x8b\x84" "0o\xc2\xba)") };

    juce::String footerText()
    {
        return juce::String (juce::CharPointer_UTF8 ("\xc2\xa9 ")) + JucePlugin_Manufacturer + " - version " + JucePlugin_VersionString;
    }

    // Draws the text in white as one line centred in the whole component, clipped rather than
    // shortened with ellipses when it is too wide.
    void paintOneLine (juce::Component& component, juce::Graphics& g, const juce::String& text, float fontHeight)
    {
        g.setColour (juce::Colours::white);
        g.setFont (fontHeight);
        g.drawText (text, 0, 0, component.getWidth(), component.getHeight(), juce::Justification::centred, false);
    }

    // Fills and outlines the notice, and wraps its text within the notice's width less 20,
    // starting 10 pixels in from its left edge.
    void paintNotice (juce::Component& notice, juce::Graphics& g, const juce::String& text, int firstBaselineBelowWindowTop)
    {
        const auto bounds = notice.getLocalBounds();

        g.fillAll (juce::Colours::darkolivegreen);

        g.setColour (juce::Colours::white);
        g.drawRect (bounds, 1);

        g.setFont (16.0f);

        // The baseline counts from the notice's position in the window, so the text starts well
        // below the notice's own top edge.
        g.drawMultiLineText (text, 10, notice.getY() + firstBaselineBelowWindowTop, notice.getWidth() - 20,
                             juce::Justification::centred, 0.0f);
    }

    juce::String registryName (SharedValue& name)
    {
        return name.get().toString();
    }
}

//==============================================================================
BackgroundPanel::~BackgroundPanel() = default;

void BackgroundPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::darkolivegreen);
}

WindowHeader::~WindowHeader() = default;

void WindowHeader::paint (juce::Graphics& g)
{
    paintOneLine (*this, g, titleText, 26.0f);
}

WindowFooter::~WindowFooter() = default;

void WindowFooter::paint (juce::Graphics& g)
{
    paintOneLine (*this, g, footerText(), 20.0f);
}

//==============================================================================
namespace Notifications
{
    juce::String secondaryText (const juce::String& primaryName)
    {
        return "This instance of Tandrelle is inactive because it's the secondary.\n"
               "Use the instance on channel '" + primaryName + "' to control this one";
    }

    juce::String inactiveText (const juce::String& primaryName, const juce::String& secondaryName)
    {
        return "This instance of Tandrelle is inactive because\n"
               "other active instances have priority:\n"
               "Primary: " + primaryName + "\n"
               "Secondary: " + secondaryName;
    }

    juce::String bypassedText()
    {
        return "This instance of Tandrelle is bypassed\ntherefore inactive";
    }

    // The names are read at every paint, straight from the registry: nothing here caches them.
    Secondary::~Secondary() = default;

    void Secondary::paint (juce::Graphics& g)
    {
        paintNotice (*this, g, secondaryText (registryName (sharedMem->primaryName)), 15);
    }

    Inactive::~Inactive() = default;

    void Inactive::paint (juce::Graphics& g)
    {
        paintNotice (*this, g, inactiveText (registryName (sharedMem->primaryName), registryName (sharedMem->secondaryName)), 15);
    }

    Bypassed::~Bypassed() = default;

    void Bypassed::paint (juce::Graphics& g)
    {
        paintNotice (*this, g, bypassedText(), 20);
    }
}

//==============================================================================
PluginProcessorEditor::PluginProcessorEditor (LocalProcessor& processor)
    : juce::AudioProcessorEditor (processor),
      mainPanel (processor, processor.getRemoteProcessor()),
      localProcessor (processor)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    addAndMakeVisible (background);
    addAndMakeVisible (header);
    addAndMakeVisible (mainPanel);
    addAndMakeVisible (footer);

    setResizable (true, true);

    // These stay 0 when the tree holds no size yet, and the resize limits then raise them to the
    // minimum.
    int storedWidth = 0;
    int storedHeight = 0;

    {
        // The core writes the private tree from parameter-changing threads.
        const juce::ScopedLock sl (localProcessor.getPrivateParamsLock());
        auto& privateParams = localProcessor.getPrivateParamTree();

        // referTo ties each Value to the tree's property, so assigning the Value writes the tree.
        // With false, changes made elsewhere reach the listeners asynchronously, on the message
        // thread.
        uiHeightValue.referTo (privateParams.getPropertyAsValue (uiHeightId, nullptr, false));
        uiWidthValue.referTo (privateParams.getPropertyAsValue (uiWidthId, nullptr, false));

        storedWidth = (int) uiWidthValue.getValue();
        storedHeight = (int) uiHeightValue.getValue();
    }

    setSize (storedWidth, storedHeight);

    // Applied to the current bounds at once: a stored size outside the limits is clamped, and
    // resized stores the clamped size.
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);

    // Added hidden and after the main panel, so whichever one updateNotificationsVisibility shows
    // is drawn above it.
    addChildComponent (bypassedNotice);
    addChildComponent (inactiveNotice);
    addChildComponent (secondaryNotice);

    updateNotificationsVisibility();

    // A write to the tree on another thread looks at the values' listeners to decide whether to notify.
    const juce::ScopedLock sl (localProcessor.getPrivateParamsLock());
    uiHeightValue.addListener (this);
    uiWidthValue.addListener (this);
}

PluginProcessorEditor::~PluginProcessorEditor()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // Listeners first: dropping the binding with a listener attached would call it back at once.
    const juce::ScopedLock sl (localProcessor.getPrivateParamsLock());

    uiHeightValue.removeListener (this);
    uiWidthValue.removeListener (this);

    uiWidthValue.referTo (juce::Value());
    uiHeightValue.referTo (juce::Value());
}

void PluginProcessorEditor::resized()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto w = getWidth();
    const auto h = getHeight();

    {
        const juce::ScopedLock sl (localProcessor.getPrivateParamsLock());
        // Every size the window takes is stored, the clamped one at opening included, so the
        // window reopens at that size.
        uiHeightValue = h;
        uiWidthValue = w;
    }

    background.setBounds (0, 0, w, h);

    // The header takes up to 60 pixels, the footer up to 40 of what remains and the main panel the
    // rest: at 550 by 400 that is 60, 300 and 40, with the footer at y 360.
    const auto headerHeight = juce::jmin (h, 60);
    header.setBounds (0, 0, w, headerHeight);

    const auto footerHeight = juce::jmin (h - headerHeight, 40);
    const auto mainHeight = h - headerHeight - footerHeight;
    footer.setBounds (0, headerHeight + mainHeight, w, footerHeight);

    mainPanel.setBounds (0, headerHeight, w, mainHeight);

    // One 366-pixel-wide box centred horizontally, 10 below the header, as tall as the main area
    // up to 200, less 10: at 550 by 400 it spans x 92 to 458 and y 70 to 260.
    const juce::Rectangle<int> noticeBox (w / 2 - 183, headerHeight + 10, 366, juce::jmin (mainHeight, 200) - 10);

    // All three notices share the box, since updateNotificationsVisibility never shows more than
    // one of them.
    for (auto* notice : std::initializer_list<juce::Component*> { &inactiveNotice, &secondaryNotice, &bypassedNotice })
        notice->setBounds (noticeBox);
}

void PluginProcessorEditor::valueChanged (juce::Value&)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    int storedWidth = 0;
    int storedHeight = 0;

    {
        const juce::ScopedLock sl (localProcessor.getPrivateParamsLock());
        storedWidth = (int) uiWidthValue.getValue();
        storedHeight = (int) uiHeightValue.getValue();
    }

    // The echo of our own write in resized holds the current size and changes nothing.
    setSize (storedWidth, storedHeight);
}

void PluginProcessorEditor::updateNotificationsVisibility()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto role = (int) localProcessor.getInstanceRole().getValue();
    const auto bypassed = localProcessor.isBypassed();

    // At most one notice shows. A secondary shows only its own, otherwise bypass wins over
    // inactive, and a primary that isn't bypassed shows none.
    inactiveNotice.setVisible (role == (int) InstanceRole::inactive && ! bypassed);
    secondaryNotice.setVisible (role == (int) InstanceRole::secondary);
    bypassedNotice.setVisible (bypassed && role != (int) InstanceRole::secondary);
}
