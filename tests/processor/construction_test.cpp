/*
 * Checks what a newly built processor reports and holds: its identity and bus layouts, its factory
 * programs, its default state, its undo history, its sound device, its kept listener and its
 * editor. The tests build their own processors after the fixture has set up JUCE and a fresh
 * config folder, so no parameter change carries over from one to the next. Device numbers are the
 * exception: they run on through the whole process and are therefore compared only with each
 * other. No audio is rendered here; values are read straight back through the processor's getters.
 */
#include "processor_fixture.h"

#include "processor/factory_presets.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
class Construction : public ::testing::Test
{
protected:
    // Runs before the test body, which is why the processors are built in the bodies: a processor
    // held as a fixture member would be constructed before this setup.
    void SetUp() override
    {
        initialiseJuce();
        freshConfigFolder();
    }
};
} // namespace

TEST_F(Construction, ReportsTheProductAndItsProgramsAndStartsWithNoUndoHistory)
{
    VelmoraProcessor p;
    EXPECT_EQ(p.getName(), "Velmora");
    // Programs run from 0 to 200, so 201 and -1 are the nearest numbers outside the range, and the
    // tests below use them for that.
    EXPECT_EQ(p.getNumPrograms(), 201);
    // The start-up sound is a factory program, and the host is shown its number.
    EXPECT_EQ(p.getCurrentProgram(), kStartupProgram);
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_TRUE(p.hasEditor());
    EXPECT_FALSE(VelmoraProcessor::isStandalone());

    // The start-up preset was applied as an undoable change, then the history was cleared.
    EXPECT_FALSE(p.getUndoManager()->canUndo());
    EXPECT_FALSE(p.getUndoManager()->canRedo());
    EXPECT_EQ(p.getUndoManager()->getNumActionsInCurrentTransaction(), 0);
    // The history is checked again after messages have run, because a deferred change would not
    // show in the checks made straight after construction.
    runMessages(); // the parameter tree's own timer must not add anything later
    EXPECT_FALSE(p.getUndoManager()->canUndo());
    EXPECT_TRUE(p.getGraph().isReady());
}

TEST_F(Construction, ProgramNamesComeFromTheDocumentsOrTheGenericName)
{
    VelmoraProcessor p;
    struct Case
    {
        int program;
        const char* name;
    };
    // Both ends of the range, the two named programs and the first number beyond each end, where
    // the name must be empty.
    const Case cases[] = {
        { kInitProgram, "Init" },
        { kStartupProgram, "Round Bottom" },
        { 0, "Deep Sub" },
        { 200, "Echo Chamber Sub" },
        { 201, "" },
        { -1, "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.getProgramName(c.program), c.name) << c.program;
    EXPECT_EQ(p.getFactoryPresetXml(201), nullptr);
    EXPECT_EQ(p.getFactoryPresetXml(-1), nullptr);
}

TEST_F(Construction, ListingsReadEachProgramsOuterElementWithAllItsAttributes)
{
    VelmoraProcessor p;
    for (int program = 0; program < p.getNumFactoryPresets(); ++program)
    {
        const auto whole = p.getFactoryPresetXml(program);
        const auto outer = p.getFactoryPresetOuterXml(program);
        ASSERT_NE(whole, nullptr) << program;
        ASSERT_NE(outer, nullptr) << program;
        EXPECT_EQ(outer->getTagName(), whole->getTagName()) << program;
        EXPECT_EQ(outer->getNumChildElements(), 0) << program;
        // Asserted before the loop, so that an index valid in one element is valid in the other.
        // Comparing by index also requires the attributes to be in the same order.
        ASSERT_EQ(outer->getNumAttributes(), whole->getNumAttributes()) << program;
        for (int i = 0; i < whole->getNumAttributes(); ++i)
        {
            EXPECT_EQ(outer->getAttributeName(i), whole->getAttributeName(i)) << program;
            EXPECT_EQ(outer->getAttributeValue(i), whole->getAttributeValue(i)) << program;
        }
    }
    EXPECT_EQ(p.getFactoryPresetOuterXml(p.getNumFactoryPresets()), nullptr);
    EXPECT_EQ(p.getFactoryPresetOuterXml(-1), nullptr);
}

TEST_F(Construction, TheStartupSoundIsAppliedAndSelectingAProgramIsUndoable)
{
    VelmoraProcessor p;
    EXPECT_EQ(p.getRawParameterValue("synth1OscWave"), 5.0f);
    EXPECT_NEAR(p.getRawParameterValue("synth1LowPassCutoff"), 0.2f, 1e-6f);
    EXPECT_EQ(p.getRawParameterValue("compEnabled"), 1.0f);
    EXPECT_EQ(p.getLastAppliedState().getProperty("name").toString(), "Round Bottom");

    p.setCurrentProgram(kInitProgram);
    EXPECT_EQ(p.getRawParameterValue("synth1OscWave"), 2.0f);
    EXPECT_EQ(p.getRawParameterValue("compEnabled"), 0.0f);
    EXPECT_TRUE(p.getUndoManager()->canUndo());
    p.getUndoManager()->undo();
    // The wave goes from 5 at start-up to 2 with the init program, and a single undo brings 5
    // back.
    EXPECT_EQ(p.getRawParameterValue("synth1OscWave"), 5.0f);

    // Out of range: nothing changes and nothing is recorded.
    p.getUndoManager()->clearUndoHistory();
    // With the history just cleared, canUndo can turn true only if one of these two calls records
    // something.
    p.setCurrentProgram(201);
    p.setCurrentProgram(-1);
    EXPECT_FALSE(p.getUndoManager()->canUndo());
    EXPECT_EQ(p.getRawParameterValue("synth1OscWave"), 5.0f);
}

// Its values are checked with the factory sounds.
TEST_F(Construction, TheInitDocumentBecomesTheDefaultState)
{
    VelmoraProcessor p;
    const juce::ValueTree& init = p.getDefaultState();
    // Stops here on an invalid tree, whose properties would all read as void.
    ASSERT_TRUE(init.isValid());
    EXPECT_TRUE(init.hasType("Tyrn"));
    EXPECT_EQ(static_cast<int>(init.getProperty("version")), 6);
    EXPECT_EQ(init.getProperty("name").toString(), "Init");
    EXPECT_EQ(init.getProperty("author").toString(), "Zarn");
    EXPECT_EQ(init.getNumChildren(), 172);
}

TEST_F(Construction, MonoAndStereoOutputsAreAcceptedAndOthersRefused)
{
    VelmoraProcessor p;
    // Builds a layout with one output bus and no input bus, so only the output's channel set
    // differs between the cases.
    auto layoutWith = [](const juce::AudioChannelSet& set) {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add(set);
        return layout;
    };
    EXPECT_TRUE(p.checkBusesLayoutSupported(layoutWith(juce::AudioChannelSet::mono())));
    EXPECT_TRUE(p.checkBusesLayoutSupported(layoutWith(juce::AudioChannelSet::stereo())));
    EXPECT_FALSE(p.checkBusesLayoutSupported(layoutWith(juce::AudioChannelSet::create5point1())));
    EXPECT_FALSE(p.checkBusesLayoutSupported(layoutWith(juce::AudioChannelSet::quadraphonic())));
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(p.getTotalNumInputChannels(), 0);
}

TEST_F(Construction, SoundDevicesAreNumberedPerProcessAndForwardOnlyOnceWired)
{
    auto first = std::make_unique<VelmoraProcessor>();
    VelmoraProcessor second;
    EXPECT_EQ(second.getSoundDevice().getId(), first->getSoundDevice().getId() + 1);
    // Destroying the first processor must not free its number: with ids n and n + 1 given out, the
    // third still gets n + 2.
    first.reset();
    VelmoraProcessor third;
    EXPECT_EQ(third.getSoundDevice().getId(), second.getSoundDevice().getId() + 1);

    EXPECT_EQ(third.getSoundDevice().getUIProtocol(), &third);
    EXPECT_EQ(third.getSoundDevice().getMidiProtocol(), nullptr);
    EXPECT_TRUE(third.getSoundDevice().isReady());
    EXPECT_TRUE(third.getEngine()->isRunning());

    // A device without targets forwards nothing.
    EngineSoundDevice bare;
    EXPECT_FALSE(bare.requestPreset(3));
    // These three calls return nothing to check; they pass by coming back without a target. The
    // bytes are a note-on for key 60 at velocity 100 on channel 1.
    bare.requestParameter("synth1LowPassCutoff", 0.5f);
    bare.notifyHost(4, 0);
    const uint8_t bytes[] = { 0x90, 60, 100 };
    bare.sendMidi(0, bytes, 3);
}

TEST_F(Construction, TheKeptListenerIsDetachedAroundACallAndRemovedWhenCleared)
{
    // Counts parameter changes only; the other callback is pure virtual in the base and has to be
    // defined.
    struct CountingListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        int changes = 0;
    };
    VelmoraProcessor p;
    bool called = false;
    p.callWithListenerDetached([&] { called = true; }); // no editor: simply calls
    EXPECT_TRUE(called);

    CountingListener listener;
    p.setKeptListener(&listener);
    p.setParameterNow("synth1LowPassCutoff", 0.2f);
    EXPECT_EQ(listener.changes, 1);
    // The count stays at 1 through the detached call, then reaches 2 with the next change, which
    // shows that the listener was attached again.
    p.callWithListenerDetached([&] { p.setParameterNow("synth1LowPassCutoff", 0.3f); });
    EXPECT_EQ(listener.changes, 1);
    p.setParameterNow("synth1LowPassCutoff", 0.4f);
    EXPECT_EQ(listener.changes, 2);
    // The processor was given a plain pointer to a local object, so it is cleared before that
    // object goes out of scope.
    p.clearKeptListener();
    p.setParameterNow("synth1LowPassCutoff", 0.5f);
    EXPECT_EQ(listener.changes, 2);
}

TEST_F(Construction, TheGenericEditorOpensAndClosesWithoutAScreen)
{
    VelmoraProcessor p;
    // The caller owns the editor, while the processor only keeps track of it as the active one.
    // Declared after the processor, it is also destroyed first if the test stops early.
    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(p.getActiveEditor(), editor.get());
    editor.reset();
    EXPECT_EQ(p.getActiveEditor(), nullptr);
}
