/*
 * Shows sets of buttons as a grid or a scrolling list, and uses them to pick MIDI channels and
 * MIDI ports. A button's component ID carries the value behind its label: a channel number or a
 * device identifier. A channel click goes to the engine and, in the standalone app, to the
 * settings; a port click goes to the device manager and is stored by device name. The port list
 * needs setDeviceManager first: until then refreshes and clicks do nothing.
 */
#include "widgets/selection_widgets.h"

#include "engine/midi_client.h"
#include "engine/sugar.h"
#include "common/user_settings.h"
#include "lookandfeel/zn_look_and_feel.h"
#include "processor/synth_base_processor.h"

namespace velmora
{
namespace
{
constexpr float panelCorner = 10.0f;
// MPE travels as channel 17, just past the real 1 to 16, so that one integer ID covers the whole
// choice; on the input side 0 stands for Omni.
constexpr int mpeChannel = 17;

bool isStandaloneApp()
{
    return juce::JUCEApplicationBase::isStandaloneApp();
}
} // namespace

// ---------------------------------------------------------------- grid

ZNJuceSelectionGrid::ZNJuceSelectionGrid()
{
    setLookAndFeel(&toggleLookAndFeel);
}

ZNJuceSelectionGrid::~ZNJuceSelectionGrid()
{
    setLookAndFeel(nullptr);
    for (auto& item : items)
        item->removeListener(this);
}

juce::TextButton& ZNJuceSelectionGrid::addItem(const juce::String& text, const juce::String& id)
{
    auto item = std::make_unique<juce::TextButton>(text);
    item->setComponentID(id);
    item->addListener(this);
    item->setWantsKeyboardFocus(false);
    addAndMakeVisible(*item);
    items.push_back(std::move(item));
    // The reference stays good when the vector grows, because the vector holds pointers and the
    // button itself does not move.
    return *items.back();
}

juce::TextButton* ZNJuceSelectionGrid::getSelectedItem() const
{
    for (auto& item : items)
        if (item->getToggleState())
            return item.get();
    return nullptr;
}

// Clears the items that do not match as well, so an ID that no item has leaves nothing lit.
void ZNJuceSelectionGrid::selectItemWithId(const juce::String& id)
{
    for (auto& item : items)
        item->setToggleState(item->getComponentID() == id, juce::dontSendNotification);
}

// Walks the items in order, four to a row, and gives a full-row item the whole width. In the input
// channel grid Omni takes row 0, channels 1 to 16 fill rows 1 to 4, and MPE lands on row 5. A
// full-row item must not follow a partly filled row, since y moves down only after the fourth
// column and the two would overlap.
void ZNJuceSelectionGrid::resized()
{
    const int width = getWidth();
    int y = 0, column = 0;
    for (auto& item : items)
    {
        const juce::String& text = item->getButtonText();
        // An unset full-row text is empty and must not match a button without text.
        const bool fullRow = (fullRowText1.isNotEmpty() && text == fullRowText1)
                          || (fullRowText2.isNotEmpty() && text == fullRowText2);
        if (fullRow)
        {
            item->setBounds(0, y, width, rowHeight);
            y += rowHeight;
            column = 0;
            continue;
        }
        // Multiplying before dividing spreads the rounding: at width 102 the columns start at 0,
        // 25, 51 and 76, each 25 wide.
        item->setBounds(width * column / 4, y, width / 4, rowHeight);
        if (++column == 4)
        {
            column = 0;
            y += rowHeight;
        }
    }
}

void ZNJuceSelectionGrid::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(ZNColours::accent));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), panelCorner);
}

void ZNJuceSelectionGrid::buttonClicked(juce::Button* button)
{
    for (auto& item : items)
        item->setToggleState(false, juce::dontSendNotification);
    button->setToggleState(true, juce::dontSendNotification);
}

// ---------------------------------------------------------------- list

ZNJuceSelectionList::ZNJuceSelectionList()
{
    setLookAndFeel(&listLookAndFeel);
    content.setLookAndFeel(&rowLookAndFeel);
    viewport.setViewedComponent(&content, false);
    viewport.setScrollBarsShown(true, false);
    addAndMakeVisible(viewport);
}

ZNJuceSelectionList::~ZNJuceSelectionList()
{
    removeAllRows();
    content.setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);
}

juce::TextButton& ZNJuceSelectionList::addRow(const juce::String& text, const juce::String& id)
{
    auto row = std::make_unique<juce::TextButton>(text);
    row->setComponentID(id);
    row->addListener(this);
    row->setWantsKeyboardFocus(false);
    content.addAndMakeVisible(*row);
    items.push_back(std::move(row));
    return *items.back();
}

void ZNJuceSelectionList::removeAllRows()
{
    content.removeAllChildren();
    for (auto& row : items)
        row->removeListener(this);
    items.clear();
}

void ZNJuceSelectionList::resized()
{
    const int width = std::max(getWidth(), 0);
    for (size_t i = 0; i < items.size(); ++i)
        items[i]->setBounds(0, rowHeight * static_cast<int>(i), width, rowHeight);
    content.setBounds(0, 0, width, rowHeight * static_cast<int>(items.size()));
    viewport.setBounds(getLocalBounds());
}

void ZNJuceSelectionList::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(ZNColours::background));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), panelCorner);
}

// ---------------------------------------------------------------- channel grid

ZNJuceMidiChannelGrid::ZNJuceMidiChannelGrid(SynthBaseProcessor& processor_, int kind_)
    : processor(processor_), kind(kind_)
{
    if (kind == input)
        addItem("Omni", "0");
    for (int channel = 1; channel <= 16; ++channel)
        addItem(juce::String(channel), juce::String(channel));
    addItem("MPE", juce::String(mpeChannel));
    fullRowText1 = kind == input ? "Omni" : "MPE";
    fullRowText2 = kind == input ? "MPE" : "";
    refreshSelection();
}

// Reads the engine's state into the buttons without notification, so a refresh does not write the
// channel back.
void ZNJuceMidiChannelGrid::refreshSelection()
{
    Sugar* engine = processor.getEngine();
    if (engine == nullptr)
        return;
    int value;
    if (kind == input)
        value = engine->getMidiInputChannel();
    else
        value = engine->isMpeOutput() ? mpeChannel : engine->getMidiOutputChannel();
    selectItemWithId(juce::String(value));
}

void ZNJuceMidiChannelGrid::buttonClicked(juce::Button* button)
{
    ZNJuceSelectionGrid::buttonClicked(button);
    const juce::String id = button->getComponentID();
    if (id.isEmpty())
        return;
    const int channel = id.getIntValue();
    Sugar* engine = processor.getEngine();
    if (kind == input)
    {
        if (engine != nullptr)
            engine->setMidiInputChannel(channel);
        // The plug-ins keep their channels in the processor state, not the settings file.
        if (isStandaloneApp())
            processor.getSettings().setValue("midiInChannel", juce::String(channel));
    }
    else
    {
        if (engine != nullptr)
            engine->setMidiOutputChannel(channel);
        if (isStandaloneApp())
            processor.getSettings().setValue("midiOutChannel", juce::String(channel));
    }
}

// ---------------------------------------------------------------- port list

ZNJuceMidiPortList::ZNJuceMidiPortList(SynthBaseProcessor& processor_, int kind_) : processor(processor_), kind(kind_)
{
}

void ZNJuceMidiPortList::setDeviceManager(juce::AudioDeviceManager* manager)
{
    deviceManager = manager;
    refreshItems();
}

juce::Array<juce::MidiDeviceInfo> ZNJuceMidiPortList::availableDevices()
{
    return kind == inputs ? devices->getInputs() : devices->getOutputs();
}

void ZNJuceMidiPortList::refreshItems()
{
    if (deviceManager == nullptr)
        return;
    // With an unchanged device count the rows and the open ports are left alone.
    if (availableDevices().size() == listedDeviceCount)
        return;
    removeAllRows();
    rebuildItems();
}

// Adds rows to whatever is already listed, so the caller clears the list first.
void ZNJuceMidiPortList::rebuildItems()
{
    if (deviceManager == nullptr)
        return;
    const juce::Array<juce::MidiDeviceInfo> found = availableDevices();
    const juce::String stored = processor.getSettings().getValue(kind == inputs ? "midiIn" : "midiOut");
    Sugar* engine = processor.getEngine();
    const juce::String ownName = engine != nullptr ? juce::String(engine->getProductName()) : juce::String("Velmora");
    // The inputs found all start disabled, the instrument's own port included; only a row that
    // matches the stored name is enabled below.
    if (kind == inputs)
        for (const juce::MidiDeviceInfo& device : found)
            deviceManager->setMidiInputDeviceEnabled(device.identifier, false);
    for (const juce::MidiDeviceInfo& device : found)
    {
        // The instrument's own port is not offered.
        if (device.name == ownName)
            continue;
        juce::TextButton& row = addRow(device.name, device.identifier);
        // The setting holds the device's name while the device manager is addressed by identifier,
        // so the row keeps both, as text and component ID.
        if (stored.isNotEmpty() && stored == device.name)
        {
            row.setToggleState(true, juce::dontSendNotification);
            if (kind == inputs)
                deviceManager->setMidiInputDeviceEnabled(device.identifier, true);
            else
                deviceManager->setDefaultMidiOutputDevice(device.identifier);
        }
    }
    // The skipped own port counts too, because refreshItems compares with the full device list:
    // four devices with one skipped give three rows but a count of 4.
    listedDeviceCount = found.size();
    // The component's own size has not changed, so the new rows get their bounds only through this
    // call.
    resized();
}

void ZNJuceMidiPortList::buttonClicked(juce::Button* button)
{
    if (deviceManager == nullptr)
        return;
    // Read before the loop clears the rows: a click on the lit row means switching it off.
    const bool wasOn = button->getToggleState();
    for (auto& row : items)
    {
        row->setToggleState(false, juce::dontSendNotification);
        if (kind == inputs)
            deviceManager->setMidiInputDeviceEnabled(row->getComponentID(), false);
    }
    if (!wasOn)
        button->setToggleState(true, juce::dontSendNotification);
    const auto* row = static_cast<juce::TextButton*>(button);
    if (kind == inputs)
    {
        deviceManager->setMidiInputDeviceEnabled(row->getComponentID(), !wasOn);
        processor.getSettings().setValue("midiIn", wasOn ? juce::String() : row->getButtonText());
    }
    else
    {
        // An empty identifier leaves no default output, and the empty name stored with it matches
        // no row at the next rebuild.
        deviceManager->setDefaultMidiOutputDevice(wasOn ? juce::String() : row->getComponentID());
        processor.getSettings().setValue("midiOut", wasOn ? juce::String() : row->getButtonText());
    }
}
} // namespace velmora
