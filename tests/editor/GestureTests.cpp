/*
 * Tests what a host observes when the user works the window's controls, and when the host changes
 * parameters itself. HostRecord listens to the processor and builds a string of begin, change and
 * end events for one parameter, folding consecutive changes into one. The tests drive the controls
 * with synthetic mouse events, key presses, clicks and typed text. Each table row runs on a fresh
 * registered instance with both gains at -3 dB, and compares the recorded string with the one the
 * row expects.
 */
#include "EditorTestSupport.h"

#include <functional>
#include <string>

// What a host sees of the window's controls: every change the user makes arrives inside a gesture, so
// that a host recording automation knows when a control is held, and a change the host makes itself
// is shown by the window, never handed back to the host.
namespace
{
    // A host's view of one parameter: its gestures and changes in order, a run of changes as one.
    class HostRecord : private juce::AudioProcessorListener
    {
    public:
        // Resolves the parameter ID to its index once, because the listener callbacks identify
        // parameters only by index.
        HostRecord (LocalProcessor& processorToWatch, const juce::String& parameterID)
            : processor (processorToWatch),
              index (processorToWatch.getParameterTree().getParameter (parameterID)->getParameterIndex())
        {
            // Registered for the record's whole lifetime; the destructor removes it, so no
            // callback reaches a destroyed record.
            processor.addListener (this);
        }

        ~HostRecord() override { processor.removeListener (this); }

        std::string events;

    private:
        void note (int parameterIndex, const std::string& event)
        {
            if (parameterIndex != index)
                return;

            // A change right after another change is dropped, so a drag's many value updates are
            // recorded as a single "change".
            if (event == "change" && events.ends_with ("change"))
                return;

            // Events are joined by single spaces, giving strings such as "begin change end".
            events += (events.empty() ? "" : " ") + event;
        }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float) override { note (parameterIndex, "change"); }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override { note (parameterIndex, "begin"); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override { note (parameterIndex, "end"); }
        // Processor-wide changes are ignored; only per-parameter events are recorded.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        LocalProcessor& processor;
        const int index;
    };

    juce::MouseEvent leftButtonAt (juce::Component& component, float y)
    {
        // Places the event at the component's horizontal centre and the given y, with the left
        // button held, and uses the same point as the mouse-down position.
        const juce::Point<float> position { (float) component.getWidth() / 2.0f, y };
        const auto now = juce::Time::getCurrentTime();

        return { juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys::leftButtonModifier,
                 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, position, now, 1, false };
    }

    // Presses at y 20 and drags to 45 and then 70 before releasing, so the value changes between
    // press and release within one gesture.
    void drag (juce::Slider& slider)
    {
        slider.mouseDown (leftButtonAt (slider, 20.0f));
        slider.mouseDrag (leftButtonAt (slider, 45.0f));
        slider.mouseDrag (leftButtonAt (slider, 70.0f));
        slider.mouseUp (leftButtonAt (slider, 70.0f));
    }

    void typeIntoTheBox (juce::Slider& slider, const juce::String& text)
    {
        // Finds the slider's text-box label among its children and sets its text with synchronous
        // notification, so the slider handles the new text before the call returns.
        for (auto* child : slider.getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
                box->setText (text, juce::sendNotificationSync);
    }

    chcont::ChannelContainer& leftStrip (PluginProcessorEditor& editor) { return editor.mainPanel.leftChannelPanel.channelContainer; }
    chcont::ChannelContainer& rightStrip (PluginProcessorEditor& editor) { return editor.mainPanel.rightChannelPanel.channelContainer; }

    struct Action
    {
        const char* what;
        const char* parameterID;
        // Receives the instance and the editor; host rows use only the instance, and user rows use
        // only the editor.
        std::function<void (testhost::PluginInstance&, PluginProcessorEditor&)> act;
        const char* hostSees;
    };
}

using Gestures = testhost::RegistryTest;

TEST_F (Gestures, TheUsersChangesArriveInsideGesturesAndTheHostsOwnAreNotHandedBack)
{
    // Every user action, even a single click, key press or double-click, must record as begin,
    // change and end; a host write must record as a bare change.
    const Action actions[] = {
        { "dragging the left gain slider", "gainL",
          [] (auto&, auto& editor) { drag (leftStrip (editor).gainSlider); },
          "begin change end" },
        { "dragging the right gain slider", "gainR",
          [] (auto&, auto& editor) { drag (rightStrip (editor).gainSlider); },
          "begin change end" },
        { "typing a value into the gain's box", "gainL",
          [] (auto&, auto& editor) { typeIntoTheBox (leftStrip (editor).gainSlider, "2.5"); },
          "begin change end" },
        { "double-clicking the gain back to 0 dB", "gainR",
          [] (auto&, auto& editor) { auto& slider = rightStrip (editor).gainSlider; slider.mouseDoubleClick (leftButtonAt (slider, 20.0f)); },
          "begin change end" },
        { "an arrow key on the gain slider", "gainL",
          [] (auto&, auto& editor) { leftStrip (editor).gainSlider.keyPressed (juce::KeyPress (juce::KeyPress::upKey)); },
          "begin change end" },
        { "clicking the left Mute", "mutedL",
          [] (auto&, auto& editor) { leftStrip (editor).muteButton.triggerClick(); },
          "begin change end" },
        { "clicking the right Mute", "mutedR",
          [] (auto&, auto& editor) { rightStrip (editor).muteButton.triggerClick(); },
          "begin change end" },
        { "clicking Bypass", "bypass",
          [] (auto&, auto& editor) { editor.mainPanel.centreConsole.buttonContainer.bypassButton.triggerClick(); },
          "begin change end" },
        { "the host changing a gain", "gainL",
          [] (auto& instance, auto&) { instance.automate ("gainL", 4.0f); },
          "change" },
        { "the host changing a mute", "mutedR",
          [] (auto& instance, auto&) { instance.automate ("mutedR", 0.0f); },
          "change" },
        { "the host switching bypass", "bypass",
          [] (auto& instance, auto&) { instance.setHostBypass (true); },
          "change" },
    };

    for (const auto& action : actions)
    {
        SCOPED_TRACE (action.what);

        // Alone and registered, so the primary: both strips take input.
        testhost::PluginInstance instance;
        testhost::registerInstance (instance);
        // Both gains start at -3 dB, so double-clicking back to 0 dB and the host's write of 4 dB
        // are real changes.
        instance.automate ("gainL", -3.0f);
        instance.automate ("gainR", -3.0f);
        auto& editor = edtest::openEditor (instance);
        testhost::settle();
        ASSERT_TRUE (leftStrip (editor).isEnabledState());

        // Attached after setup and settling, so only the events caused by the row's action are
        // recorded.
        HostRecord host (instance.processor(), action.parameterID);
        action.act (instance, editor);
        // Settled before comparing, so a change or gesture end delivered through the message loop
        // is included.
        testhost::settle();

        EXPECT_EQ (host.events, action.hostSees);
    }
}
