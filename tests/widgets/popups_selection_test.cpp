// Selection widgets: the channel grids' layout, Omni and MPE, the engine and (not in a plug-in)
// no settings keys; the port lists with a device source of the test's own.

#include "processor/processor_fixture.h"
#include "processor/processor_settings.h"
#include "widgets/selection_widgets.h"

#include <gtest/gtest.h>

namespace velmora::test
{
namespace
{
struct FakeDevices : MidiDeviceSource
{
    juce::Array<juce::MidiDeviceInfo> getInputs() override { return inputs; }
    juce::Array<juce::MidiDeviceInfo> getOutputs() override { return outputs; }
    juce::Array<juce::MidiDeviceInfo> inputs, outputs;
};

class SelectionWidgets : public ::testing::Test
{
protected:
    std::unique_ptr<VelmoraProcessor> processor = freshProcessor(0);
    Sugar& engine() { return *processor->getEngine(); }
};

TEST_F(SelectionWidgets, InputGridOmniFourRowsOfChannelsMpe)
{
    ZNJuceMidiChannelGrid grid(*processor, ZNJuceMidiChannelGrid::input);
    grid.setBounds(0, 0, 400, 300);
    ASSERT_EQ(grid.getNumItems(), 18);
    EXPECT_EQ(grid.getItem(0)->getButtonText(), juce::String("Omni"));
    EXPECT_EQ(grid.getItem(0)->getComponentID(), juce::String("0"));
    EXPECT_EQ(grid.getItem(0)->getBounds(), juce::Rectangle<int>(0, 0, 400, 42));
    EXPECT_EQ(grid.getItem(1)->getBounds(), juce::Rectangle<int>(0, 42, 100, 42));
    EXPECT_EQ(grid.getItem(4)->getBounds(), juce::Rectangle<int>(300, 42, 100, 42));
    EXPECT_EQ(grid.getItem(16)->getBounds(), juce::Rectangle<int>(300, 168, 100, 42));
    EXPECT_EQ(grid.getItem(17)->getButtonText(), juce::String("MPE"));
    EXPECT_EQ(grid.getItem(17)->getBounds(), juce::Rectangle<int>(0, 210, 400, 42)); // the sixth row

    grid.getItem(0)->triggerClick();
    runMessages(10);
    EXPECT_EQ(engine().getMidiInputChannel(), 0);
    EXPECT_EQ(grid.getSelectedItem(), grid.getItem(0));

    grid.getItem(17)->triggerClick();
    runMessages(10);
    EXPECT_EQ(engine().getMidiInputChannel(), 17);
    EXPECT_TRUE(engine().isMpeInput());
    EXPECT_EQ(grid.getSelectedItem(), grid.getItem(17));

    // The same item again keeps it on and sets the channel again.
    grid.getItem(5)->triggerClick();
    grid.getItem(5)->triggerClick();
    runMessages(10);
    EXPECT_EQ(engine().getMidiInputChannel(), 5);
    EXPECT_EQ(grid.getSelectedItem(), grid.getItem(5));

    // A plug-in keeps its channels in the state, not the settings file.
    EXPECT_TRUE(processor->getSettings().getValue("midiInChannel").isEmpty());
}

TEST_F(SelectionWidgets, OutputGridFiveRowsAndMpe)
{
    ZNJuceMidiChannelGrid grid(*processor, ZNJuceMidiChannelGrid::output);
    grid.setBounds(0, 0, 400, 300);
    ASSERT_EQ(grid.getNumItems(), 17);
    EXPECT_EQ(grid.getItem(0)->getBounds(), juce::Rectangle<int>(0, 0, 100, 42));
    EXPECT_EQ(grid.getItem(16)->getBounds(), juce::Rectangle<int>(0, 168, 400, 42)); // MPE, the fifth row
    EXPECT_EQ(grid.getSelectedItem(), grid.getItem(engine().getMidiOutputChannel() - 1));

    grid.getItem(16)->triggerClick();
    runMessages(10);
    EXPECT_TRUE(engine().isMpeOutput());
    EXPECT_TRUE(processor->getSettings().getValue("midiOutChannel").isEmpty());

    // With the output in MPE mode a refresh turns on MPE, whatever was clicked last.
    grid.getItem(2)->setToggleState(true, juce::dontSendNotification);
    grid.refreshSelection();
    EXPECT_EQ(grid.getSelectedItem(), grid.getItem(16));
    engine().setMidiOutputChannel(9);
    grid.refreshSelection();
    EXPECT_EQ(grid.getSelectedItem(), grid.getItem(8));
}

TEST_F(SelectionWidgets, PortListSkipsTheInstrumentsOwnPort)
{
    ZNJuceMidiPortList list(*processor, ZNJuceMidiPortList::inputs);
    auto devices = std::make_unique<FakeDevices>();
    devices->inputs.add(juce::MidiDeviceInfo("Keys", "id-keys"), juce::MidiDeviceInfo("Velmora", "id-self"),
                        juce::MidiDeviceInfo("Pads", "id-pads"));
    FakeDevices* fake = devices.get();
    list.setDeviceSource(std::move(devices));
    list.setBounds(0, 0, 300, 200);
    list.refreshItems();
    EXPECT_EQ(list.getNumItems(), 0); // no device manager yet

    juce::AudioDeviceManager manager;
    list.setDeviceManager(&manager);
    ASSERT_EQ(list.getNumItems(), 2);
    EXPECT_EQ(list.getListedDeviceCount(), 3);
    EXPECT_EQ(list.getItem(1)->getButtonText(), juce::String("Pads"));
    EXPECT_EQ(list.getItem(1)->getComponentID(), juce::String("id-pads"));
    EXPECT_EQ(list.getItem(1)->getBounds(), juce::Rectangle<int>(0, 42, 300, 42));

    // Choosing a row stores its name; choosing it again selects nothing and stores nothing.
    list.getItem(1)->triggerClick();
    runMessages(10);
    EXPECT_TRUE(list.getItem(1)->getToggleState());
    EXPECT_EQ(processor->getSettings().getValue("midiIn"), juce::String("Pads"));
    list.getItem(1)->triggerClick();
    runMessages(10);
    EXPECT_FALSE(list.getItem(0)->getToggleState());
    EXPECT_FALSE(list.getItem(1)->getToggleState());
    EXPECT_EQ(processor->getSettings().getValue("midiIn"), juce::String());

    // The same count is not noticed; a new count rebuilds and marks the stored device.
    processor->getSettings().setValue("midiIn", "Keys");
    fake->inputs.add(juce::MidiDeviceInfo("Bass", "id-bass"));
    list.refreshItems();
    ASSERT_EQ(list.getNumItems(), 3);
    EXPECT_TRUE(list.getItem(0)->getToggleState());
}

TEST_F(SelectionWidgets, OutputListMovesTheSelection)
{
    ZNJuceMidiPortList list(*processor, ZNJuceMidiPortList::outputs);
    auto devices = std::make_unique<FakeDevices>();
    devices->outputs.add(juce::MidiDeviceInfo("Synth A", "out-a"), juce::MidiDeviceInfo("Synth B", "out-b"));
    list.setDeviceSource(std::move(devices));
    juce::AudioDeviceManager manager;
    list.setDeviceManager(&manager);
    list.getItem(0)->triggerClick();
    list.getItem(1)->triggerClick();
    runMessages(10);
    EXPECT_FALSE(list.getItem(0)->getToggleState());
    EXPECT_TRUE(list.getItem(1)->getToggleState());
    EXPECT_EQ(processor->getSettings().getValue("midiOut"), juce::String("Synth B"));
}
} // namespace
} // namespace velmora::test
