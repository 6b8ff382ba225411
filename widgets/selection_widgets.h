#pragma once
// Single-choice toggle widgets of the MIDI connection settings: a grid four items to a row
// (MIDI channels: Omni, 1..16, MPE) and a scrolling list one item to a row (MIDI devices, in
// the standalone app only). Each item is a text button whose component ID carries its value;
// at most one item is on. The channel grids write the engine's channel settings, and in the
// standalone app the settings file; the port lists open and close devices through the app's
// device manager. Message thread only.

#include "lookandfeel/selection_look_and_feels.h"
#include "lookandfeel/menu_look_and_feels.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velmora
{
class SynthBaseProcessor;

class ZNJuceSelectionGrid : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int rowHeight = 42;

    ZNJuceSelectionGrid();
    ~ZNJuceSelectionGrid() override;

    virtual void refreshSelection() = 0;

    void resized() override;
    void paint(juce::Graphics& g) override;
    // The clicked item alone is on (items never toggle by themselves).
    void buttonClicked(juce::Button* button) override;

    int getNumItems() const { return static_cast<int>(items.size()); }
    juce::TextButton* getItem(int i) const { return items[static_cast<size_t>(i)].get(); }
    // The item that is on, or null.
    juce::TextButton* getSelectedItem() const;

protected:
    juce::TextButton& addItem(const juce::String& text, const juce::String& id);
    void selectItemWithId(const juce::String& id);

    std::vector<std::unique_ptr<juce::TextButton>> items;
    SelectionToggleLookAndFeel toggleLookAndFeel;
    juce::String fullRowText1, fullRowText2;
};

class ZNJuceSelectionList : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int rowHeight = 42;

    ZNJuceSelectionList();
    ~ZNJuceSelectionList() override;

    virtual void rebuildItems() = 0;
    virtual void refreshItems() = 0;

    void resized() override;
    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button*) override {}

    int getNumItems() const { return static_cast<int>(items.size()); }
    juce::TextButton* getItem(int i) const { return items[static_cast<size_t>(i)].get(); }

protected:
    juce::TextButton& addRow(const juce::String& text, const juce::String& id);
    void removeAllRows();

    std::vector<std::unique_ptr<juce::TextButton>> items;
    PresetsMenuLookAndFeel listLookAndFeel;
    SettingToggleLookAndFeel rowLookAndFeel;
    juce::Component content;
    juce::Viewport viewport;
};

class ZNJuceMidiChannelGrid : public ZNJuceSelectionGrid
{
public:
    enum Kind
    {
        input = 1,
        output = 2
    };

    ZNJuceMidiChannelGrid(SynthBaseProcessor& processor, int kind);

    void refreshSelection() override;
    void buttonClicked(juce::Button* button) override;

private:
    SynthBaseProcessor& processor;
    int kind;
};

// What the port list needs of the system's MIDI devices; tests give their own.
class MidiDeviceSource
{
public:
    virtual ~MidiDeviceSource() = default;
    virtual juce::Array<juce::MidiDeviceInfo> getInputs() { return juce::MidiInput::getAvailableDevices(); }
    virtual juce::Array<juce::MidiDeviceInfo> getOutputs() { return juce::MidiOutput::getAvailableDevices(); }
};

class ZNJuceMidiPortList : public ZNJuceSelectionList
{
public:
    enum Kind
    {
        inputs = 2,
        outputs = 3
    };

    ZNJuceMidiPortList(SynthBaseProcessor& processor, int kind);

    void setDeviceManager(juce::AudioDeviceManager* manager);
    void setDeviceSource(std::unique_ptr<MidiDeviceSource> source) { devices = std::move(source); }
    void refreshItems() override;
    void rebuildItems() override;
    void buttonClicked(juce::Button* button) override;

    int getListedDeviceCount() const { return listedDeviceCount; }

private:
    juce::Array<juce::MidiDeviceInfo> availableDevices();

    SynthBaseProcessor& processor;
    int kind;
    juce::AudioDeviceManager* deviceManager = nullptr;
    int listedDeviceCount = 0;
    std::unique_ptr<MidiDeviceSource> devices = std::make_unique<MidiDeviceSource>();
};
} // namespace velmora
