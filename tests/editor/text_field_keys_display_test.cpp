// Keys typed while a text field has the focus stay with the field: none plays the computer
// keyboard, switches its octave, velocity or Hold, or runs an editor shortcut. Every text field of
// the standalone editor is tried with every key the computer keyboard plays or switches and every
// shortcut, delivered as the window system delivers them: to the focused component, then up its
// parents. ctest runs these on an Xvfb of their own; without a display they skip.

#include "editor_fixture.h"

#include "browser/librarian_component.h"
#include "browser/settings_panel.h"
#include "editor/mod_panels.h"
#include "editor/preset_panel.h"
#include "widgets/headless.h"

#include <functional>

namespace velmora::test
{
namespace
{
// What a key that leaked out of a field would change.
struct EditorState
{
    int baseNote = 0;
    int velocity = 0;
    bool noteHeld = false;
    float hold = 0.0f;
    int page = 0;
    bool settings = false;
    bool cvSettings = false;
    bool presetPanel = false;
    int modulationMode = 0;
    juce::String preset;
    int undoSteps = 0;
    int redoSteps = 0;
    bool saveAsShown = false;
    juce::Time presetFileWritten;

    bool operator==(const EditorState&) const = default;

    juce::String describe() const
    {
        return "note " + juce::String(baseNote) + " velocity " + juce::String(velocity) + " held "
               + juce::String((int) noteHeld) + " hold " + juce::String(hold) + " page " + juce::String(page)
               + " settings " + juce::String((int) settings) + " cv " + juce::String((int) cvSettings) + " presets "
               + juce::String((int) presetPanel) + " modulation " + juce::String(modulationMode) + " preset \"" + preset
               + "\" undo " + juce::String(undoSteps) + " redo " + juce::String(redoSteps) + " save as "
               + juce::String((int) saveAsShown) + " written " + presetFileWritten.toISO8601(true);
    }
};

// Moves the pointer through a connection of the test's own, so that the X server sends JUCE's
// connection an event of its own accord.
void movePointerTo(juce::Point<int> at)
{
    using Warp = int (*)(void*, unsigned long, unsigned long, int, int, unsigned, unsigned, int, int);
    static void* const x11 = dlopen("libX11.so.6", RTLD_NOW);
    static auto* const warp = x11 != nullptr ? reinterpret_cast<Warp>(dlsym(x11, "XWarpPointer")) : nullptr;
    static auto* const root = x11 != nullptr ? reinterpret_cast<unsigned long (*)(void*)>(dlsym(x11, "XDefaultRootWindow")) : nullptr;
    static auto* const flush = x11 != nullptr ? reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFlush")) : nullptr;
    void* display = windowManagerConnection;
    if (display == nullptr || warp == nullptr || root == nullptr || flush == nullptr)
        return;
    warp(display, 0, root(display), 0, 0, 0, 0, at.x, at.y);
    flush(display);
}

// The standalone editor on the display, with the keyboard focus.
class ShownStandaloneEditor
{
public:
    ShownStandaloneEditor()
    {
        rig = std::make_unique<EditorRig>();
        editor().addToDesktop(0);
        editor().setVisible(true);
        focused = runMessagesUntil([this] {
            editor().toFront(true);
            editor().grabKeyboardFocus();
            return editor().hasKeyboardFocus(true) && editor().getPeer()->isFocused();
        });
        // JUCE hands the window's focus to the editor itself when it hears of it, out of
        // whatever field has it by then. Asking the X server whether the window has the focus
        // reads that focus-in into Xlib's queue, where JUCE finds it only with the next event
        // the server sends: here the pointer's moves bring it, before any field opens.
        juce::Component probe;
        probe.setWantsKeyboardFocus(true);
        probe.setBounds(0, 0, 1, 1);
        editor().addAndMakeVisible(probe);
        probe.grabKeyboardFocus();
        int x = 10;
        runMessagesUntil(
            [&] {
                movePointerTo(editor().localPointToGlobal(juce::Point<int>(x ^= 1, 10)));
                return !probe.hasKeyboardFocus(false);
            },
            3000);
        editor().removeChildComponent(&probe);
        editor().grabKeyboardFocus();
        runMessages(20);
    }

    ~ShownStandaloneEditor()
    {
        if (rig->editor != nullptr)
            editor().removeFromDesktop();
        rig.reset();
    }

    VelmoraEditor& editor() { return *rig->editor; }
    PluginPresetManager& library() { return rig->processor->getPresetManager(); }
    LibrarianComponent& librarian() { return dynamic_cast<LibrarianComponent&>(editor().getPresetPanel().getLibrarian()); }

    // As the window system delivers a key: down, pressed (to the focused component, then up its
    // parents), up.
    void type(const juce::KeyPress& key)
    {
        auto* peer = editor().getPeer();
        ASSERT_NE(peer, nullptr);
        peer->handleKeyUpOrDown(true);
        peer->handleKeyPress(key);
        peer->handleKeyUpOrDown(false);
        runMessages(10);
    }

    EditorState state()
    {
        EditorState s;
        auto& e = editor();
        s.baseNote = e.getBaseNote();
        s.velocity = e.getNoteVelocity();
        for (int slot = 0; slot < computer_keyboard::kSlotCount; ++slot)
            s.noteHeld = s.noteHeld || e.isNoteKeyHeld(slot);
        s.hold = rig->processor->getValueTreeState().getParameter("syn_hold_t")->getValue();
        s.page = e.getCurrentPage();
        s.settings = e.isSettingsVisible();
        s.cvSettings = e.isCvSettingsVisible();
        s.presetPanel = e.isPresetPanelOpen();
        s.modulationMode = e.getModulationMode();
        s.preset = library().getCurrentPresetName();
        s.undoSteps = rig->processor->getUndoManager()->getUndoDescriptions().size();
        s.redoSteps = rig->processor->getUndoManager()->getRedoDescriptions().size();
        s.saveAsShown = e.getSaveAsPopup()->isVisible();
        s.presetFileWritten = library().getUserPresetFile(library().getCurrentPresetName()).getLastModificationTime();
        return s;
    }

    std::unique_ptr<EditorRig> rig;
    bool focused = false;
};

struct Field
{
    const char* name;
    // Shows the field and gives it the focus; returns its text editor.
    std::function<juce::TextEditor*(ShownStandaloneEditor&)> open;
};

juce::TextEditor* openLabel(juce::Label& label)
{
    label.showEditor();
    return label.getCurrentTextEditor();
}

juce::TextEditor* openValueBox(juce::Slider& slider)
{
    slider.showTextBox();
    auto* box = valueBoxOf(slider);
    return box != nullptr ? box->getCurrentTextEditor() : nullptr;
}

// The Direct Amount box of an LFO routed to a synth 1 control.
juce::TextEditor* openAmountBox(ShownStandaloneEditor& shown)
{
    auto& e = shown.editor();
    const LfoRouting routing = routeAnLfo(*shown.rig->processor);
    if (routing.lfo == nullptr)
        return nullptr;
    e.showModulationPanel(1, -1);
    SectionOption* row = nullptr;
    for (auto* section : e.getModSelectPanel().getSections())
        for (auto* option : section->getOptions())
            if (option->getComponentID() == juce::String(routing.lfo->port))
                row = option;
    if (row == nullptr)
        return nullptr;
    e.getModDetails().showSource(row, routing.lfo->port, routing.destination->port);
    return openValueBox(e.getModDetails().getDirectAmountSlider());
}

juce::TextEditor* openTempoBox(ShownStandaloneEditor& shown)
{
    auto& panel = static_cast<SettingsPanel&>(shown.editor().getSettingsPanel());
    shown.editor().toggleSettings();
    for (int k = 1; k <= SettingsPanel::kNumTabs && !panel.getAdvancedPage().isVisible(); ++k)
        panel.buttonClicked(&panel.getTabButton(k));
    auto* tempo = panel.getAdvancedPage().getTempoSlider();
    return tempo != nullptr ? openValueBox(*tempo) : nullptr;
}

const Field kFields[] = {
    { "Save As",
      [](ShownStandaloneEditor& s) {
          s.editor().getSaveAsPopup()->show();
          return &s.editor().getSaveAsPopup()->getTextField();
      } },
    { "Save As, the editor given the focus",
      [](ShownStandaloneEditor& s) {
          // As when the window gets the focus back and JUCE hands it to the editor itself.
          s.editor().getSaveAsPopup()->show();
          s.editor().grabKeyboardFocus();
          return &s.editor().getSaveAsPopup()->getTextField();
      } },
    { "New Tag",
      [](ShownStandaloneEditor& s) {
          s.editor().getNewTagPopup().show();
          return &s.editor().getNewTagPopup().getTextField();
      } },
    { "Rename",
      [](ShownStandaloneEditor& s) {
          auto& rename = s.editor().getRenamePopup();
          rename.setWantsKeyboardFocus(true);
          rename.getNameLabel().setText("Old", juce::dontSendNotification);
          rename.setVisible(true);
          return openLabel(rename.getNameLabel());
      } },
    { "Preset Name pane",
      [](ShownStandaloneEditor& s) -> juce::TextEditor* {
          if (!s.library().saveCurrentPresetAs("Mine"))
              return nullptr;
          s.editor().togglePresetPanel();
          runMessages(50);
          return openLabel(s.librarian().getNameLabel());
      } },
    { "Preset notes",
      [](ShownStandaloneEditor& s) -> juce::TextEditor* {
          if (!s.library().saveCurrentPresetAs("Mine"))
              return nullptr;
          s.editor().togglePresetPanel();
          runMessages(50);
          s.librarian().getNotesEditor().grabKeyboardFocus();
          return &s.librarian().getNotesEditor();
      } },
    { "Librarian search",
      [](ShownStandaloneEditor& s) {
          s.editor().togglePresetPanel();
          s.librarian().getSearchField().grabKeyboardFocus();
          return &s.librarian().getSearchField();
      } },
    { "Direct Amount box", openAmountBox },
    { "Tempo box", openTempoBox },
    { "Controller number",
      [](ShownStandaloneEditor& s) {
          s.editor().handleCommandMessage(VelmoraEditor::commandStartMidiLearn);
          s.editor().showMidiLearnPopup(paramIndexOf(*s.rig->processor, "syn_hold_t"), -1, false);
          return s.editor().getMidiLearnPopup().getCcLabel().getCurrentTextEditor();
      } },
};

struct Key
{
    juce::String name;
    juce::KeyPress press;
};

// As the X server's keys reach JUCE: a character's key code is the character typed; with Ctrl the
// character is a control code and the key code the key's letter.
std::vector<Key> everyLeakableKey()
{
    std::vector<Key> keys;
    for (const char c : juce::String("awsedftgyhujkolp;'zxcv1234567890"))
        keys.push_back({ juce::String::charToString(c), juce::KeyPress(c, {}, c) });
    keys.push_back({ "Tab", juce::KeyPress(juce::KeyPress::tabKey, {}, '\t') });
    const juce::ModifierKeys ctrl(juce::ModifierKeys::ctrlModifier);
    const juce::ModifierKeys ctrlShift(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);
    keys.push_back({ "Ctrl+Z", juce::KeyPress('z', ctrl, 0x1a) });
    keys.push_back({ "Ctrl+Shift+Z", juce::KeyPress('Z', ctrlShift, 0x1a) });
    keys.push_back({ "Ctrl+Y", juce::KeyPress('y', ctrl, 0x19) });
    keys.push_back({ "Ctrl+S", juce::KeyPress('s', ctrl, 0x13) });
    keys.push_back({ "Left", juce::KeyPress(juce::KeyPress::leftKey) });
    keys.push_back({ "Right", juce::KeyPress(juce::KeyPress::rightKey) });
    return keys;
}

std::vector<std::vector<uint8_t>> noteOns(const std::vector<std::vector<uint8_t>>& messages)
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& m : messages)
        if (!m.empty() && (m[0] & 0xf0) == 0x90)
            out.push_back(m);
    return out;
}
} // namespace

TEST(TextFieldKeys, NoKeyTypedIntoATextFieldReachesTheComputerKeyboardOrAShortcut)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no display";
    StandaloneScope standaloneApp;
    const std::vector<Key> keys = everyLeakableKey();
    const auto tryEveryKey = [&](const Field& field) {
        ShownStandaloneEditor shown;
        ASSERT_TRUE(shown.focused);
        juce::TextEditor* text = field.open(shown);
        ASSERT_NE(text, nullptr);
        runMessages(20);
        ASSERT_EQ(juce::Component::getCurrentlyFocusedComponent(), text) << "the field did not get the focus";
        // A user preset's file written long ago, so that a save shows.
        const juce::File file = shown.library().getUserPresetFile(shown.library().getCurrentPresetName());
        if (file.existsAsFile())
            file.setLastModificationTime(juce::Time(2001, 0, 1, 0, 0));
        shown.rig->renderMidi();
        EditorState before = shown.state();
        juce::StringArray leaked;
        for (const Key& key : keys)
        {
            shown.type(key.press);
            const EditorState after = shown.state();
            if (!(after == before))
                leaked.add(key.name + ": " + before.describe() + "\n            became " + after.describe());
            before = after;
            if (juce::Component::getCurrentlyFocusedComponent() != text)
            {
                leaked.add(key.name + " took the focus from the field");
                break; // what follows goes elsewhere anyway
            }
        }
        EXPECT_TRUE(leaked.isEmpty()) << "leaked: " << leaked.joinIntoString("\n        ");
        EXPECT_TRUE(noteOns(shown.rig->renderMidi()).empty());
    };
    for (const Field& field : kFields)
    {
        SCOPED_TRACE(field.name);
        tryEveryKey(field);
    }
}

// A key typed into a field and still held when the focus goes back to the editor (Return closed
// the popup, a click elsewhere) plays nothing while the desktop repeats it; once let go, it plays
// again.
TEST(TextFieldKeys, AKeyHeldFromAFieldPlaysNothingWhenTheFocusReturns)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no display";
    StandaloneScope standaloneApp;
    ShownStandaloneEditor shown;
    ASSERT_TRUE(shown.focused);
    auto& e = shown.editor();
    auto& newTag = e.getNewTagPopup();
    newTag.show();
    runMessages(20);
    ASSERT_EQ(juce::Component::getCurrentlyFocusedComponent(), &newTag.getTextField());

    shown.rig->held = { 'A' };
    auto* peer = e.getPeer();
    peer->handleKeyUpOrDown(true);
    peer->handleKeyPress(juce::KeyPress('a', {}, 'a'));
    EXPECT_EQ(newTag.getTextField().getText(), "a");
    shown.type(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_FALSE(newTag.isVisible());
    ASSERT_EQ(juce::Component::getCurrentlyFocusedComponent(), &e);

    // The desktop's repeats of the held key now reach the editor.
    for (int i = 0; i < 3; ++i)
    {
        peer->handleKeyPress(juce::KeyPress('a', {}, 'a'));
        runMessages(10);
    }
    EXPECT_FALSE(e.isNoteKeyHeld(0));
    shown.rig->held.clear();
    peer->handleKeyUpOrDown(false);
    shown.rig->settleKeys();
    EXPECT_TRUE(noteOns(shown.rig->renderMidi()).empty());

    // Pressed again in the editor, it plays.
    shown.rig->held = { 'A' };
    peer->handleKeyUpOrDown(true);
    peer->handleKeyPress(juce::KeyPress('a', {}, 'a'));
    EXPECT_TRUE(e.isNoteKeyHeld(0));
    EXPECT_EQ(noteOns(shown.rig->renderMidi()).size(), 1u);
    shown.rig->held.clear();
    peer->handleKeyUpOrDown(false);
    shown.rig->settleKeys();
}
} // namespace velmora::test
