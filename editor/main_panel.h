#pragma once

#include "ChannelSide.h"
#include "console.h"
#include "panel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qopanel
{
    // The main area: this instance's strip, the centre console and the partner's strip, in three
    // equal columns. It wires the console's requests to both strips' processors.
    class MainPanel : public juce::Component
    {
    public:
        MainPanel (LocalProcessor& processor, DummyProcessor& partnerProcessor);
        ~MainPanel() override;

        void resized() override;

        ctrcon::CentreConsole centreConsole;
        chpanel::ChannelPanel leftChannelPanel;
        chpanel::ChannelPanel rightChannelPanel;

    private:
        BaseProcessor& leftProcessor() const { return *leftChannelPanel.channelContainer.shownProcessor; }
        BaseProcessor& rightProcessor() const { return *rightChannelPanel.channelContainer.shownProcessor; }

        void makeMutesDiffer();
        void hide (ChannelSide side);
        void reveal();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainPanel)
    };
}
