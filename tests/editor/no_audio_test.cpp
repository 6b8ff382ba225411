// The editor on a processor that no audio callback drives (the app with no audio device, a host
// that has not started processing): modulation edits still take effect, show and reach the
// saved state, and the audio thread takes the work back once blocks run. And the host's program
// display following presets stepped in the editor.

#include "editor/mod_panels.h"
#include "editor_fixture.h"
#include "processor/velmora_processor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velmora::test
{
namespace
{
// The routings of the processor's saved state ("activeMods"), one 32-digit group each.
juce::StringArray savedRoutings(VelmoraProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    const auto* data = static_cast<const char*>(block.getData());
    if (block.getSize() < 8 || std::memcmp(data, "VC2!", 4) != 0)
        return {};
    uint32_t length = 0;
    std::memcpy(&length, data + 4, 4);
    if (size_t(length) + 8 > block.getSize())
        return {};
    auto xml = juce::parseXML(juce::String::fromUTF8(data + 8, int(length)));
    juce::StringArray groups;
    if (xml == nullptr)
        return groups;
    const auto text = xml->getStringAttribute("activeMods");
    for (int i = 0; i + 32 <= text.length(); i += 32)
        groups.add(text.substring(i, i + 32));
    return groups;
}

const ModEndpoint* firstLfo(ModMatrix& m)
{
    for (const ModEndpoint* s : m.getSortedSources())
        if (s->kind == kModSourceLfo)
            return s;
    return nullptr;
}

SectionOption* rowOf(SectionPanel& panel, int port)
{
    for (auto* s : panel.getSections())
        for (auto* o : s->getOptions())
            if (o->getComponentID() == juce::String(port))
                return o;
    return nullptr;
}

struct ProgramListener final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            ++programChanges;
    }
    int programChanges = 0;
};
} // namespace

TEST(EditorWithoutAudio, TickingASourceRoutesShowsAndSaves)
{
    StandaloneScope standalone;
    EditorRig rig; // prepared, but no block is ever rendered
    auto& matrix = *rig.processor->getModMatrix();
    auto& selector = rig.editor->getModSelectPanel();
    const ModEndpoint* lfo = firstLfo(matrix);
    ASSERT_NE(lfo, nullptr);
    const ModEndpoint* cutoff = nullptr;
    for (int i = 0; i < matrix.getNumDestinations() && cutoff == nullptr; ++i)
        if (juce::String(matrix.getDestination(i)->name).containsIgnoreCase("cutoff"))
            cutoff = matrix.getDestination(i);
    ASSERT_NE(cutoff, nullptr);
    ASSERT_FALSE(matrix.isSlotEnabled(cutoff->port, lfo->port));
    const auto before = savedRoutings(*rig.processor);

    rig.editor->toggleModEditor();
    matrix.selectedDestination = cutoff->port;
    matrix.selectedDestinationName = cutoff->name;
    selector.refresh();
    auto* row = rowOf(selector, lfo->port);
    ASSERT_NE(row, nullptr);
    row->getCheckbox().setToggleState(true, juce::sendNotificationSync);

    EXPECT_TRUE(runMessagesUntil([&] { return matrix.isSlotEnabled(cutoff->port, lfo->port); }))
        << "the routing waits for an audio thread that does not exist";
    // The panels' next refresh shows it.
    runMessagesUntil([&] { return static_cast<SectionOptionMod*>(row)->isChecked() && matrix.getDepthSummary(cutoff->port).active; });
    EXPECT_TRUE(static_cast<SectionOptionMod*>(row)->isChecked());
    EXPECT_TRUE(matrix.getDepthSummary(cutoff->port).active) << "no ring on the knob";
    const auto after = savedRoutings(*rig.processor);
    EXPECT_EQ(after.size(), before.size() + 1);
}

TEST(EditorWithoutAudio, TheAudioThreadTakesTheCommandsBackOnceBlocksRun)
{
    StandaloneScope standalone;
    EditorRig rig;
    auto& p = *rig.processor;
    auto& matrix = *p.getModMatrix();
    const ModEndpoint* lfo = firstLfo(matrix);
    const ModEndpoint* destination = matrix.getDestination(0);
    ASSERT_TRUE(lfo != nullptr && destination != nullptr);

    // Blocks running: the message thread leaves the commands to them, however long it took to look
    // (no wall-clock window between a block and the look may decide this).
    renderBlocks(p, 1, 256, 2);
    ASSERT_TRUE(matrix.requestEnable(destination->port, lfo->port));
    EXPECT_FALSE(p.applyEditsWithoutAudio());
    EXPECT_FALSE(matrix.isSlotEnabled(destination->port, lfo->port));
    renderBlocks(p, 1, 256, 2);
    EXPECT_TRUE(matrix.isSlotEnabled(destination->port, lfo->port));
    EXPECT_TRUE(p.isAudioRunning());

    // Audio stops: the message thread carries the next command out; audio starting again finds
    // a consistent matrix and renders.
    runMessagesUntil([&] { return !p.isAudioRunning(); });
    ASSERT_TRUE(matrix.requestDisable(destination->port, lfo->port));
    EXPECT_TRUE(runMessagesUntil([&] { return !matrix.isSlotEnabled(destination->port, lfo->port); }));
    const auto out = renderBlocks(p, 8, 256, 2);
    EXPECT_TRUE(allFinite(out));
    EXPECT_TRUE(p.isAudioRunning());
}

// Stepping presets with the editor's arrow keys (the preset selector's step) tells the host that
// the program changed, and the host then finds the preset's own program and name.
TEST(HostProgramDisplay, FollowsPresetsSteppedInTheEditor)
{
    EditorRig rig;
    auto& p = *rig.processor;
    auto& library = p.getPresetManager();
    ProgramListener listener;
    p.addListener(&listener);
    runMessages(50);
    int factorySteps = 0;
    for (int step = 0; step < 6; ++step)
    {
        const int before = listener.programChanges;
        ASSERT_TRUE(rig.editor->keyPressed(juce::KeyPress(juce::KeyPress::rightKey), rig.editor.get()));
        EXPECT_TRUE(runMessagesUntil([&] { return listener.programChanges > before; })) << "step " << step;
        const int source = library.getCurrentPreset().sourceIndex;
        if (source < 0 || source >= p.getNumPrograms())
        {
            EXPECT_EQ(p.getCurrentProgram(), 0) << "a preset that is no program";
            continue;
        }
        ++factorySteps;
        EXPECT_EQ(p.getCurrentProgram(), source);
        EXPECT_EQ(p.getProgramName(p.getCurrentProgram()), library.getCurrentPresetName());
    }
    EXPECT_GT(factorySteps, 0);

    // A program the host chooses is reported back as current too.
    p.setCurrentProgram(5);
    EXPECT_TRUE(runMessagesUntil([&] { return p.getCurrentProgram() == 5; }));
    p.removeListener(&listener);
}
} // namespace velmora::test
