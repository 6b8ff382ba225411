/*
 * Holds the label helper that the settings pages share, and the two MIDI pages. The connection
 * page shows channel grids and, in the standalone application, device lists with a notice over an
 * empty one. The control page is driven by parallel tables: one index selects a toggle's label,
 * position, settings key and engine setter, so their orders must match. User changes go to the
 * engine where its state allows and always to the settings, while refresh reads the engine back
 * without notification. Panic, mapping, import and export are posted to the editor as commands.
 */
#include "browser/settings_panel_midi.h"

#include "editor/velmora_editor.h"

namespace velmora
{
// Gives a label the common look. With add false it is configured but gets no parent, so a page can
// lay it out as usual without it ever being drawn. Since colour is set here, a caller that wants
// another one must set it afterwards.
void setUpSettingsLabel(juce::Component& page, juce::Label& label, const juce::String& name, const juce::String& text,
                        const juce::String& style, float height, bool add)
{
    label.setName(name);
    label.setText(text, juce::dontSendNotification);
    label.setFont(fontForStyle(style, height));
    label.setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
    // Removes the default inset, so that text starts exactly at the label's left edge.
    label.setBorderSize({});
    // Clicks pass through to whatever lies below, such as a device list under its notice.
    label.setInterceptsMouseClicks(false, false);
    if (add)
        page.addAndMakeVisible(label);
}

// ---------------------------------------------------------------- MIDI connection

SettingsPanelMIDI::SettingsPanelMIDI(VelmoraProcessor& p, VelmoraEditor& e)
    : processor(p),
      editor(e),
      standalone(SynthBaseProcessor::isStandalone()),
      inputChannels(p, ZNJuceMidiChannelGrid::input),
      outputChannels(p, ZNJuceMidiChannelGrid::output),
      inputDevices(p, ZNJuceMidiPortList::inputs),
      outputDevices(p, ZNJuceMidiPortList::outputs)
{
    setUpSettingsLabel(*this, title, "midiTitle", "MIDI Connection", "Bold", 42.0f);
    setUpSettingsLabel(*this, inChannelLabel, "midiInChannelLabel", "Input Channel", "Book", 28.0f);
    addAndMakeVisible(inputChannels);
    setUpSettingsLabel(*this, outChannelLabel, "midiOutChannelLabel", "Output Channel", "Book", 28.0f);
    addAndMakeVisible(outputChannels);
    setUpSettingsLabel(*this, inDeviceLabel, "midiInDeviceLabel", "Input Device", "Book", 28.0f, standalone);
    setUpSettingsLabel(*this, outDeviceLabel, "midiOutDeviceLabel", "Output Device", "Book", 28.0f, standalone);
    // Set in plug-ins as well, which matches the destructor's unconditional reset.
    panicButton.setLookAndFeel(&buttonLookAndFeel);
    if (standalone)
    {
        // The lists are added before the notices, because later children are drawn on top of
        // earlier ones.
        addAndMakeVisible(inputDevices);
        addAndMakeVisible(outputDevices);
        addAndMakeVisible(panicButton);
        // Over an empty device list, so that it does not read as a blank area.
        for (auto* label : { &noInputsLabel, &noOutputsLabel })
        {
            setUpSettingsLabel(*this, *label, "midiNoDevices", kNoDevicesText, "Book", 28.0f);
            label->setColour(juce::Label::textColourId, juce::Colour(ZNColours::grey));
            label->setJustificationType(juce::Justification::centred);
        }
        // The setup has just made both notices visible; this hides them again where the list has
        // items.
        showEmptyDeviceLists();
    }
}

// Must run after anything that can change the number of items, as the counts are read only here.
void SettingsPanelMIDI::showEmptyDeviceLists()
{
    noInputsLabel.setVisible(standalone && inputDevices.getNumItems() == 0);
    noOutputsLabel.setVisible(standalone && outputDevices.getNumItems() == 0);
}

SettingsPanelMIDI::~SettingsPanelMIDI() { panicButton.setLookAndFeel(nullptr); }

void SettingsPanelMIDI::resized()
{
    title.setBounds(26, 28, 345, 42);
    inChannelLabel.setBounds(26, 96, 345, 42);
    inputChannels.setBounds(26, 138, 345, 252);
    outChannelLabel.setBounds(26, 398, 345, 42);
    outputChannels.setBounds(26, 440, 345, 210);
    inDeviceLabel.setBounds(26, 658, 345, 42);
    inputDevices.setBounds(26, 700, 345, 126);
    outDeviceLabel.setBounds(26, 834, 345, 42);
    outputDevices.setBounds(26, 876, 345, 126);
    // Copied from the lists, so these two lines must stay below the ones that place them.
    noInputsLabel.setBounds(inputDevices.getBounds());
    noOutputsLabel.setBounds(outputDevices.getBounds());
    panicButton.setBounds(26, 1010, 345, 42);
}

void SettingsPanelMIDI::buttonClicked(juce::Button* button)
{
    // Posted, not called: the editor handles the command later, after this click has returned.
    if (button == &panicButton)
        editor.postCommandMessage(VelmoraEditor::commandPanic);
}

// Both lists receive the manager before their items are counted. The pointer may be null.
void SettingsPanelMIDI::setAudioDeviceManager(juce::AudioDeviceManager* manager)
{
    deviceManager = manager;
    inputDevices.setDeviceManager(manager);
    outputDevices.setDeviceManager(manager);
    showEmptyDeviceLists();
}

void SettingsPanelMIDI::refreshDevices()
{
    // Hidden pages are not updated, so the owner has to call this again once the page is shown.
    if (!isVisible())
        return;
    inputDevices.refreshItems();
    outputDevices.refreshItems();
    // Comes after the lists are refreshed, so the notices follow the new counts.
    showEmptyDeviceLists();
    inputChannels.refreshSelection();
    outputChannels.refreshSelection();
}

// ---------------------------------------------------------------- MIDI control

namespace
{
// One row of the control page: y places both the label and its toggle, while labelHeight applies
// to the label alone, as the toggles have a fixed height of 40.
struct ToggleRow
{
    const char* labelName;
    const char* text;
    int y;
    int labelHeight;
};

// In the order of SettingsPanelMIDIControl::Toggle.
constexpr ToggleRow kToggleRows[] = {
    { "loadFromPreset", "Load From Preset", 148, 42 },
    { "configSendNotes", "Send Notes", 320, 40 },
    { "configSendPolyPressure", "Send Poly Pressure", 372, 40 },
    { "configSendChannelPressure", "Send Channel Pressure", 424, 40 },
    { "configSendVelocity", "Send Velocity", 476, 40 },
    { "configSendControls", "Send Controls", 528, 40 },
    { "loadMappingFromPreset", "Load From Preset", 648, 42 },
    { "configEnableMapping", "Enable CC map", 700, 40 },
};

// Range box items: id and text; "Off" (-1) is stored as 0.
constexpr int kRangeIds[] = { -1, 2, 3, 4, 5, 7, 12, 24, 48, 96 };
} // namespace

// The toggle is used as an index without a range check, so it must be below numToggles. Two rows
// carry the same caption "Load From Preset" but have different keys: index 0 is for pitch bend and
// index 6 for the mapping.
const char* SettingsPanelMIDIControl::keyFor(Toggle toggle)
{
    static const char* const keys[] = { "loadPitchBendFromPreset", "sendNotes",    "sendPolyPressure",
                                        "sendChannelPressure",     "sendVelocity", "sendControls",
                                        "loadMappingFromPreset",   "ccMapActive" };
    return keys[toggle];
}

SettingsPanelMIDIControl::SettingsPanelMIDIControl(VelmoraProcessor& p, VelmoraEditor& e) : processor(p), editor(e)
{
    setUpSettingsLabel(*this, title, "midiControlTitle", "MIDI Control", "Bold", 42.0f);
    setUpSettingsLabel(*this, pitchBendLabel, "pitchBendLabel", "Pitch Bend", "Bold", 42.0f);
    setUpSettingsLabel(*this, rangeLabel, "rangeLabel", "Range", "Book", 28.0f);
    setUpSettingsLabel(*this, outputLabel, "outputLabel", "Output", "Bold", 42.0f);
    setUpSettingsLabel(*this, mappingLabel, "mappingLabel", "Mapping", "Bold", 42.0f);

    // Has to list the labels in the order of kToggleRows, and resized repeats the same list. A
    // mismatch would put a caption next to the wrong switch.
    juce::Label* rowLabels[] = { &loadPitchBendLabel, &sendNotesLabel, &polyLabel,        &channelPressureLabel,
                                 &velocityLabel,      &controlsLabel,  &loadMappingLabel, &enableMapLabel };
    for (int t = 0; t < numToggles; ++t)
    {
        setUpSettingsLabel(*this, *rowLabels[t], kToggleRows[t].labelName, kToggleRows[t].text, "Book", 28.0f);
        toggles[static_cast<size_t>(t)] = std::make_unique<ZNJuceButtonToggleSwipe>(juce::Image(), this);
        toggles[static_cast<size_t>(t)]->setLookAndFeel(&toggleLookAndFeel);
        addAndMakeVisible(*toggles[static_cast<size_t>(t)]);
    }

    // "Off" has id -1 because a combo box reserves 0 for "nothing selected"; comboBoxChanged and
    // refresh convert between the two.
    for (int id : kRangeIds)
        rangeBox.addItem(id < 0 ? juce::String("Off") : juce::String(id), id);
    rangeBox.setTextWhenNothingSelected("Off");
    rangeBox.setLookAndFeel(&comboLookAndFeel);
    rangeBox.addListener(this);
    addAndMakeVisible(rangeBox);

    for (auto* button : { &mapButton, &importButton, &exportButton })
    {
        button->setLookAndFeel(&buttonLookAndFeel);
        addAndMakeVisible(button);
    }
}

// The controls give up the shared look-and-feel objects before the members are destroyed, since
// JUCE does not allow one to be deleted while a component still uses it.
SettingsPanelMIDIControl::~SettingsPanelMIDIControl()
{
    rangeBox.removeListener(this);
    rangeBox.setLookAndFeel(nullptr);
    for (auto& toggle : toggles)
        toggle->setLookAndFeel(nullptr);
    for (auto* button : { &mapButton, &importButton, &exportButton })
        button->setLookAndFeel(nullptr);
}

void SettingsPanelMIDIControl::resized()
{
    const int w = getWidth();
    title.setBounds(26, 28, 345, 42);
    pitchBendLabel.setBounds(26, 96, 345, 42);
    rangeLabel.setBounds(26, 200, 172, 42);
    // The box ends at w - 129 + 103 = w - 26, the same right edge as the toggles at w - 90 + 64.
    rangeBox.setBounds(w - 129, 200, 103, 40);
    outputLabel.setBounds(26, 268, 345, 42);
    mappingLabel.setBounds(26, 596, 345, 42);
    juce::Label* rowLabels[] = { &loadPitchBendLabel, &sendNotesLabel, &polyLabel,        &channelPressureLabel,
                                 &velocityLabel,      &controlsLabel,  &loadMappingLabel, &enableMapLabel };
    for (int t = 0; t < numToggles; ++t)
    {
        const auto& row = kToggleRows[t];
        rowLabels[t]->setBounds(26, row.y, static_cast<int>(0.7 * w), row.labelHeight);
        toggles[static_cast<size_t>(t)]->setBounds(w - 90, row.y, 64, 40);
    }
    mapButton.setBounds(26, 752, 345, 42);
    // The two half-width buttons share a row: 26 + 166 = 192, then a gap of 12 up to 204.
    importButton.setBounds(26, 804, 166, 42);
    exportButton.setBounds(204, 804, 166, 42);
    rangeBox.attachPopupTo(this, 0, 0);
}

void SettingsPanelMIDIControl::comboBoxChanged(juce::ComboBox* box)
{
    if (box != &rangeBox)
        return;
    // Translates the id into a range: "Off" gives -1 and is passed on as 0, and "12" gives 12. The
    // engine is told only while it runs, but the setting is written either way.
    int range = rangeBox.getSelectedId();
    if (range == -1)
        range = 0;
    auto* engine = processor.getEngine();
    if (engine != nullptr && engine->isRunning())
        engine->setPitchBendRange(range);
    processor.getSettings().setValue("pitchBendRange", juce::String(range));
}

// Sends one switch to the engine and stores it under its key. The CC map switch reaches any
// existing engine; the others need a running one. The setting is written in each case, so a choice
// made without an engine is not lost.
void SettingsPanelMIDIControl::applyToggle(Toggle toggle, bool on)
{
    auto* engine = processor.getEngine();
    if (toggle == ccMapActive)
    {
        if (engine != nullptr)
            engine->setCcMapActive(on);
    }
    else if (engine != nullptr && engine->isRunning())
    {
        switch (toggle)
        {
            case loadPitchBend: engine->setLoadPitchBendFromPreset(on); break;
            case sendNotes: engine->setSendNotes(on); break;
            case sendPolyPressure: engine->setSendPolyPressure(on); break;
            case sendChannelPressure: engine->setSendChannelPressure(on); break;
            case sendVelocity: engine->setSendVelocity(on); break;
            case sendControls: engine->setSendControls(on); break;
            case loadMapping: engine->setLoadMappingFromPreset(on); break;
            default: break;
        }
        // Told after the setter has run, so that the graph finds the new value. The CC map branch
        // does not send this message.
        if (auto* graph = engine->getGraph())
            graph->onMidiConfigChanged();
    }
    processor.getSettings().setValue(keyFor(toggle), on ? "1" : "0");
}

void SettingsPanelMIDIControl::buttonClicked(juce::Button* button)
{
    // The position of the matching toggle is its Toggle value, which is why the array must keep
    // that order.
    for (int t = 0; t < numToggles; ++t)
        if (button == toggles[static_cast<size_t>(t)].get())
        {
            applyToggle(static_cast<Toggle>(t), button->getToggleState());
            return;
        }
    if (button == &mapButton)
        editor.postCommandMessage(VelmoraEditor::commandStartMidiLearn);
    else if (button == &exportButton)
        editor.postCommandMessage(VelmoraEditor::commandExportMidiMap);
    else if (button == &importButton)
        editor.postCommandMessage(VelmoraEditor::commandImportMidiMap);
}

void SettingsPanelMIDIControl::refresh()
{
    if (!isVisible())
        return;
    auto* engine = processor.getEngine();
    const bool enabled = engine != nullptr && engine->isRunning();
    // The range shown is 2 while the engine is not running. Otherwise 0 or less becomes -1, the
    // "Off" item, and a range of 12 selects id 12.
    int id = 2;
    if (enabled)
    {
        const int range = engine->getPitchBendRange();
        id = range <= 0 ? -1 : range;
    }
    // Shown without notification: reading the engine writes nothing back.
    rangeBox.setSelectedId(id, juce::dontSendNotification);
    rangeBox.updatePopup();

    auto show = [this](Toggle t, bool on) { getToggle(t).setToggleState(on, juce::dontSendNotification); };
    // This row and the last two ask any existing engine, running or not. The rows for sending need
    // a running one, and since enabled implies a non-null engine, its test also guards the call.
    show(loadPitchBend, engine != nullptr && engine->getLoadPitchBendFromPreset());
    show(sendNotes, enabled && engine->getSendNotes());
    show(sendPolyPressure, enabled && engine->getSendPolyPressure());
    show(sendChannelPressure, enabled && engine->getSendChannelPressure());
    // Reversed on purpose of display: without a running engine velocity shows as on, while the
    // other sending rows show as off.
    show(sendVelocity, !enabled || engine->getSendVelocity());
    show(sendControls, enabled && engine->getSendControls());
    show(ccMapActive, engine != nullptr && engine->isCcMapActive());
    show(loadMapping, engine != nullptr && engine->getLoadMappingFromPreset());
}
} // namespace velmora
