// The host's saved state: its wrapping, restore, refusals, attribute checks, Init and reset
// values, the CV link's part and restores from another thread.

#include "state_fixture.h"

#include "engine/midi_client.h"
#include "engine/midi_map.h"
#include "engine/mod_matrix.h"
#include "engine/mod_slot_text.h"
#include "processor/factory_presets.h"

#include <atomic>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Saves a processor's state, feeds saved or hand-built documents back in, and compares the outcome
// three ways: as parsed attributes and parameters, as live engine values, and as undo history.
// Each test starts from the fresh processor made in SetUp; stateOf produces the blob a host would
// keep, documentOf, attributesOf and paramsOf open it, and blobOf with restore goes the other way.
// Routings reach the matrix as commands, so tests that count them render a block first. Tests that
// save without rendering do so to prove that nothing depends on that block. The last ones cover
// auditions, undo and program changes, where the sound heard and the state saved can differ.
class SavedState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p = freshProcessor();
    }

    // A routing from source (group, name) to destination name, enabled by the next block.
    static ModSlot slotFor(ModMatrix& m, const std::string& group, const std::string& name, const std::string& destination)
    {
        ModSlot slot;
        // An index of -1 means no match was found, and nothing here reports it, so callers must
        // pass names exactly as the matrix spells them. Neither search stops at a hit: if two
        // entries shared a name, the later one would win.
        slot.source = -1;
        slot.destination = -1;
        for (int s = 0; s < m.getNumSources(); ++s)
            if (m.getSource(s)->group == group && m.getSource(s)->name == name)
                slot.source = static_cast<int16_t>(s);
        for (int d = 0; d < m.getNumDestinations(); ++d)
            if (m.getDestination(d)->name == destination)
                slot.destination = static_cast<int16_t>(d);
        return slot;
    }

    // Moves the processor away from every default the tests look at.
    void makeDistinctive(VelmoraProcessor& q)
    {
        // Each value has to differ from what a fresh processor or an empty document gives, or a
        // restore that did nothing would still pass. For instance 443 stands against the default
        // 440, allocation mode 2 against 1, and mask 0x0ab5 (2741) against 4095.
        q.setParameterNow("synth1LowPassCutoff", 0.3125f);
        q.setParameterNow("synth2OscWave", 1.0f);
        q.setParameterNow("synth1Accent", 1.0f);
        q.setParameterNow("compRatio", 0.75f);
        q.setScaleMask(0x0ab5);
        q.setKeyboardScrollerPos(0.625f);
        q.setKeyboardScrollerWidth(240.0f);
        q.setBaseFrequency(443.0f);
        q.getGraph().setVoiceAllocationMode(2);
        q.getGraph().setMonoPoly(true);
        ModSlot slot = slotFor(*q.getModMatrix(), "Cntrl 1", "LFO 1", "Synth 1 LPF Cutoff");
        slot.amount = 4321;
        q.getModMatrix()->postSlot(kModCommandSetAndEnable, slot);
        // The slot was posted as a command; one rendered block carries it into the matrix, so
        // callers can save or count routings as soon as this returns.
        renderQuietly(q, 1);
    }

    // GoogleTest builds a new fixture object for each test, so parameters and undo history do not
    // carry over from one test to the next.
    std::unique_ptr<VelmoraProcessor> p;
};

// The time of the save and the CV link's instance id differ between two saves of the same sound.
// Attribute comparisons leave them out, as they would otherwise fail on equal states.
const std::set<juce::String> kInstanceOnly { "date", "uniqueId" };
} // namespace

TEST_F(SavedState, TheBlobIsTheSingleLineDocumentWrappedWithItsLength)
{
    const juce::MemoryBlock blob = stateOf(*p);
    // Guards the byte reads below, which need the eight header bytes and the closing zero to be
    // present, with at least one byte of text between them.
    ASSERT_GT(blob.getSize(), 9u);
    const auto* bytes = static_cast<const juce::uint8*>(blob.getData());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "VC2!");
    // The length is little-endian and counts the text alone. Bytes 10 27 00 00 (hex) give 0x2710,
    // or 10000, and the whole blob is then 10009 bytes: 4 of magic, 4 of length, the text and 1
    // terminating zero. The top byte is cast before its shift because a plain byte promotes to
    // int, where 0x80 or more shifted by 24 does not fit.
    const juce::uint32 length = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<juce::uint32>(bytes[7]) << 24);
    EXPECT_EQ(length + 9u, blob.getSize());
    EXPECT_EQ(bytes[blob.getSize() - 1], 0);

    const juce::String text = xmlTextOf(blob);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Tyrn ")) << text.substring(0, 80);
    EXPECT_FALSE(text.containsAnyOf("\r\n"));

    const auto document = documentOf(blob);
    ASSERT_NE(document, nullptr);
    // Checks presence and not values. The numbered CV attributes are sampled at the ends of their
    // range, so a change that drops one in the middle would not show here.
    for (const char* name : { "activeMods", "storedMods", "duophonicEnabled", "accentDefaultEnabled",
                              "glideOnLegatoEnabled", "voiceAllocationMode", "scale", "keyboardScrollerPos",
                              "keyboardScrollerWidth", "baseFreq", "loadPitchBendFromPreset", "loadMappingFromPreset",
                              "pitchBendRange", "midiMap", "tempo", "currentPresetUuid", "currentPresetFactoryIndex",
                              "midiInChannel", "midiOutChannel", "uniqueId", "date", "cvIn1Uuid", "cvIn8Enabled",
                              "cvOut8Out", "cvOut8Enabled" })
        EXPECT_TRUE(document->hasAttribute(name)) << name;
    EXPECT_EQ(document->getNumChildElements(), kNumHostParams);
    // The id is 64 bits wide and is read through getLargeIntValue; an int read would cut it off.
    EXPECT_EQ(document->getStringAttribute("uniqueId").getLargeIntValue(),
              p->getCVLink()->getSharedMemory()->getInstanceId());
    // The date is in milliseconds, so the tolerance is one minute. Present-day values, around
    // 1.7e12, are far below 2^53 and convert to double exactly.
    EXPECT_NEAR(static_cast<double>(document->getStringAttribute("date").getLargeIntValue()),
                static_cast<double>(juce::Time::currentTimeMillis()), 60000.0);
}

// The state goes into a second processor, not back into the one that saved it, so an attribute the
// restore drops cannot pass because the old value was still in memory.
TEST_F(SavedState, ARestoredStateSavesIdenticallyButForDateAndId)
{
    makeDistinctive(*p);
    const juce::MemoryBlock saved = stateOf(*p);

    auto q = std::make_unique<VelmoraProcessor>();
    q->prepareToPlay(48000.0, 256);
    restore(*q, saved);
    renderQuietly(*q, 1); // the routing commands reach the matrix
    // A restore comes from the host and not from the user, so it must leave no step that undo
    // could take back.
    EXPECT_FALSE(q->getUndoManager()->canUndo());
    EXPECT_FALSE(q->getUndoManager()->canRedo());

    const juce::MemoryBlock again = stateOf(*q);
    const auto a = documentOf(saved);
    const auto b = documentOf(again);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_EQ(attributesOf(*a, kInstanceOnly), attributesOf(*b, kInstanceOnly));
    EXPECT_EQ(paramsOf(*a), paramsOf(*b));
    // Saved in the same order, so the text differs only in the two instance values.
    juce::String ta = xmlTextOf(saved), tb = xmlTextOf(again);
    for (const char* name : { "date", "uniqueId" })
    {
        // Each text has its own values cut out: date="100" in one and date="250" in the other both
        // become plain date, and what remains must match character for character, order included.
        // The inner parentheses are needed because name + "=\"" would add two char pointers, which
        // does not compile.
        ta = ta.replace(name + ("=\"" + a->getStringAttribute(name) + "\""), name);
        tb = tb.replace(name + ("=\"" + b->getStringAttribute(name) + "\""), name);
    }
    EXPECT_EQ(ta, tb);

    // Two documents can match while the engine holds something else, so the live values are
    // checked as well as the saved ones.
    EXPECT_EQ(parameterValues(*p), parameterValues(*q));
    EXPECT_EQ(q->getScaleMask(), 0x0ab5);
    EXPECT_FLOAT_EQ(q->getBaseFrequency(), 443.0f);
    EXPECT_EQ(q->getGraph().getVoiceAllocationMode(), 2);
    EXPECT_TRUE(q->getGraph().isMonoPolyOn());
    EXPECT_EQ(q->getModMatrix()->getModulatedDestinations().size(), 1u);
}

TEST_F(SavedState, RefusedBlobsChangeNothingAddNoUndoStepAndSaySo)
{
    // Sets up something to lose: a cutoff away from its default of 0.5 and an undoable edit in a
    // named transaction. A refusal that reset parameters or cleared the history would then show.
    p->setParameterNow("synth1LowPassCutoff", 0.25f);
    p->getUndoManager()->beginNewTransaction("before");
    p->getValueTreeState().state.getChildWithProperty("id", "compMix").setProperty("value", 0.5, p->getUndoManager());
    const juce::StringArray undoBefore = p->getUndoManager()->getUndoDescriptions();
    const auto valuesBefore = parameterValues(*p);
    const auto documentBefore = documentOf(stateOf(*p));

    // This document is valid and carries a cutoff of 0.9. Wrapped in a bad header it must still be
    // refused; if a header check were skipped, the cutoff would move from 0.25 to 0.9 and the
    // comparison would catch it.
    const juce::String otherState = "<?xml version=\"1.0\"?><Tyrn name=\"Other\"><PARAM id=\"synth1LowPassCutoff\" value=\"0.9\"/></Tyrn>";
    juce::MemoryBlock badMagic = blobOf(otherState);
    // Byte 2 of the magic is the digit, so "VC2!" becomes "VC3!" while the length and text stay
    // correct.
    static_cast<char*>(badMagic.getData())[2] = '3';
    juce::String deep = "<Tyrn>";
    // Five thousand elements are opened and none is closed. Reading this must end in a refusal,
    // however deep the nesting, and not in an exhausted stack.
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    const struct
    {
        const char* what;
        juce::MemoryBlock blob;
    } cases[] = {
        { "0 bytes", juce::MemoryBlock() },
        { "8 bytes", juce::MemoryBlock(blobOf(otherState).getData(), 8) },
        { "wrong magic", badMagic },
        { "length 0", blobOf(otherState, 0) },
        { "negative length", blobOf(otherState, -5) },
        { "not XML", blobOf("this is not a document") },
        { "wrong root", blobOf("<Other><PARAM id=\"synth1LowPassCutoff\" value=\"0.9\"/></Other>") },
        { "runaway nesting", blobOf(deep) },
    };
    // The cases share one processor and one set of expected values, so after each refusal the
    // state must be exactly as it was before the first.
    for (const auto& c : cases)
    {
        ::testing::internal::CaptureStdout();
        restore(*p, c.blob);
        // The comma operator flushes the C output buffer before the captured text is taken, so a
        // message still waiting in it is counted.
        const std::string printed = (std::fflush(stdout), ::testing::internal::GetCapturedStdout());
        EXPECT_NE(printed.find("refused"), std::string::npos) << c.what;
        EXPECT_EQ(parameterValues(*p), valuesBefore) << c.what;
        EXPECT_EQ(p->getUndoManager()->getUndoDescriptions(), undoBefore) << c.what;
        const auto documentAfter = documentOf(stateOf(*p));
        EXPECT_EQ(attributesOf(*documentAfter, kInstanceOnly), attributesOf(*documentBefore, kInstanceOnly)) << c.what;
    }
}

// The header claims 1000 bytes more than the text has. The reader has to stop at the end of the
// data it was given, and must neither refuse the state nor read on. The cutoff of 0.125, unlike
// the default 0.5, shows that the document was really applied.
TEST_F(SavedState, ALengthBeyondTheDataReadsToTheEnd)
{
    juce::XmlElement document("Tyrn");
    auto* child = document.createNewChildElement("PARAM");
    child->setAttribute("id", "synth1LowPassCutoff");
    child->setAttribute("value", 0.125);
    const juce::String text = document.toString(juce::XmlElement::TextFormat().singleLine());
    restore(*p, blobOf(text, static_cast<juce::int32>(text.getNumBytesAsUTF8()) + 1000));
    EXPECT_FLOAT_EQ(p->getRawParameterValue("synth1LowPassCutoff"), 0.125f);
}

TEST_F(SavedState, ADocumentWithoutMetadataOrAttributesTakesTheDefaults)
{
    // Everything checked below is first moved off its default; otherwise a restore that ignored
    // missing attributes would look the same as one that applies the defaults.
    p->setParameterNow("synth1LowPassCutoff", 0.3f);
    p->getGraph().setMonoPoly(true);
    p->getGraph().setVoiceAllocationMode(3);
    p->setDefaultAccentEnabled(false);
    p->setKeyboardScrollerPos(0.9f);
    p->setScaleMask(5);

    juce::XmlElement bare("Tyrn");
    restore(*p, blobOf(bare));
    // Missing metadata reads as empty and date 0. The name and author of whatever was loaded
    // before must not stay attached to the new sound.
    const PresetRecord record = p->getPresetManager().getCurrentPreset();
    EXPECT_EQ(record.name, "");
    EXPECT_EQ(record.author, "");
    EXPECT_EQ(record.date, 0);
    EXPECT_TRUE(record.tags.isEmpty());
    EXPECT_FLOAT_EQ(p->getRawParameterValue("synth1LowPassCutoff"), 0.3f); // no child: kept
    // Attributes follow the opposite rule to parameters: a missing parameter child keeps the
    // current value, while a missing attribute takes the default. So mono poly goes from on to
    // off, the allocation mode from 3 to 1 and the scale mask from 5 to 4095.
    EXPECT_FALSE(p->getGraph().isMonoPolyOn());
    EXPECT_EQ(p->getGraph().getVoiceAllocationMode(), 1);
    EXPECT_TRUE(p->isDefaultAccentEnabled());
    EXPECT_FLOAT_EQ(p->getKeyboardScrollerPos(), 0.25f);
    EXPECT_EQ(p->getScaleMask(), 4095);
    EXPECT_FLOAT_EQ(p->getBaseFrequency(), 440.0f);
}

// Text that gives no finite number takes the default: baseFreq "nan" and "1e400" (too large for a
// double) both give 440. A finite number outside a continuous range goes to the nearest bound:
// keyboardScrollerPos "7" gives 1 and midiInChannel "1e300" gives 17. A choice outside its list
// falls back instead: voiceAllocationMode "7" gives 1, and cvOut2Out "100000" gives 0.
TEST_F(SavedState, OutOfRangeNumbersAreClampedOrIgnoredBeforeTheyReachTheEngine)
{
    // One document per case: attribute (or PARAM id) and text, then what the processor holds.
    const struct
    {
        const char* attribute;
        const char* text;
        // Most checks use exact equality because a clamped or defaulted value is the bound itself.
        // Fractions differ by kind: pitchBendRange "12.7" drops to 12, while the stepped parameter
        // synth1OscWave "2.6" rounds to 3. The "1e39" cases are finite as double but too large for
        // float, and must still end at the bound.
        std::function<bool(VelmoraProcessor&)> holds;
    } cases[] = {
        { "baseFreq", "nan", [](VelmoraProcessor& q) { return q.getBaseFrequency() == 440.0f; } },
        { "baseFreq", "1e400", [](VelmoraProcessor& q) { return q.getBaseFrequency() == 440.0f; } },
        { "baseFreq", "-5", [](VelmoraProcessor& q) { return q.getBaseFrequency() > 8.0f && q.getBaseFrequency() < 8.2f; } },
        { "baseFreq", "1e30", [](VelmoraProcessor& q) { return q.getBaseFrequency() < 12544.0f; } },
        { "pitchBendRange", "1e12", [](VelmoraProcessor& q) { return q.getEngine()->getPitchBendRange() == 127; } },
        { "pitchBendRange", "nan", [](VelmoraProcessor& q) { return q.getEngine()->getPitchBendRange() == 2; } },
        { "pitchBendRange", "12.7", [](VelmoraProcessor& q) { return q.getEngine()->getPitchBendRange() == 12; } },
        { "voiceAllocationMode", "7", [](VelmoraProcessor& q) { return q.getGraph().getVoiceAllocationMode() == 1; } },
        { "voiceAllocationMode", "-99999999999999999999", [](VelmoraProcessor& q) { return q.getGraph().getVoiceAllocationMode() == 1; } },
        { "voiceAllocationMode", "3", [](VelmoraProcessor& q) { return q.getGraph().getVoiceAllocationMode() == 3; } },
        { "keyboardScrollerPos", "inf", [](VelmoraProcessor& q) { return q.getKeyboardScrollerPos() == 0.25f; } },
        { "keyboardScrollerPos", "7", [](VelmoraProcessor& q) { return q.getKeyboardScrollerPos() == 1.0f; } },
        { "keyboardScrollerWidth", "-1e300", [](VelmoraProcessor& q) { return q.getKeyboardScrollerWidth() == 0.0f; } },
        { "scale", "99999999999999999999", [](VelmoraProcessor& q) { return q.getScaleMask() >= 0 && q.getScaleMask() <= 4095; } },
        { "midiInChannel", "1e300", [](VelmoraProcessor& q) { return q.getEngine()->getMidiInputChannel() == 17; } },
        { "midiOutChannel", "-40", [](VelmoraProcessor& q) { return q.getEngine()->getMidiOutputChannel() == 1; } },
        { "cvOut2Out", "100000", [](VelmoraProcessor& q) { return q.getCVLink()->getOutputSlot(1)->source.load() == 0; } },
        { "cvIn2Out", "-3", [](VelmoraProcessor& q) { return q.getCVLink()->getInputRouting(1)->sourceOutput.load() == 0; } },
        { "PARAM synth1LowPassCutoff", "nan", [](VelmoraProcessor& q) { return q.getRawParameterValue("synth1LowPassCutoff") == 0.5f; } },
        { "PARAM synth1LowPassCutoff", "1e39", [](VelmoraProcessor& q) { return q.getRawParameterValue("synth1LowPassCutoff") == 1.0f; } },
        { "PARAM synth1LowPassEGAmt", "-1e39", [](VelmoraProcessor& q) { return q.getRawParameterValue("synth1LowPassEGAmt") == -1.0f; } },
        { "PARAM synth1OscWave", "2.6", [](VelmoraProcessor& q) { return q.getRawParameterValue("synth1OscWave") == 3.0f; } },
    };
    // Each case edits its own copy of this one saved document, so a bad value from one case is
    // overwritten by the next restore and cannot affect its result.
    const auto base = documentOf(stateOf(*p));
    for (const auto& c : cases)
    {
        auto document = std::make_unique<juce::XmlElement>(*base);
        document->setAttribute("loadPitchBendFromPreset", "1");
        // A leading "PARAM " selects a child element by id instead of a root attribute: "PARAM
        // synth1OscWave" yields the id "synth1OscWave", with the space left out.
        const juce::String attribute(c.attribute);
        if (attribute.startsWith("PARAM "))
            document->getChildByAttribute("id", attribute.fromFirstOccurrenceOf(" ", false, false))->setAttribute("value", c.text);
        else
            document->setAttribute(attribute, c.text);
        ::testing::internal::CaptureStdout();
        restore(*p, blobOf(*document));
        ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(c.holds(*p)) << c.attribute << " = " << c.text;
        // A bad number may do no harm until a voice calculates with it, so a note is started in
        // the first of two blocks and the whole output is checked for NaN and infinity.
        const juce::AudioBuffer<float> out = renderBlocks(*p, 2, 256, 2, [](int b, juce::MidiBuffer& m) {
            if (b == 0)
                m.addEvent(juce::MidiMessage::noteOn(1, 40, 1.0f), 0);
        });
        EXPECT_TRUE(allFinite(out)) << c.attribute << " = " << c.text;
    }
}

// A parameter value in a host state or a preset file that is not a plain decimal number (as the
// product writes them) is no value: the parameter takes its default and the load names it.
TEST_F(SavedState, ParameterValuesThatAreNoPlainDecimalNumberTakeTheDefaultAndAreNamed)
{
    const char* const refused[] = { "5abc", "  5", "5 ", "0x10", "1,5", "", "\u0665", "1e-320", "0.3e", "nan", "inf",
                                    "\u00a05", "1e400" };
    const auto base = documentOf(stateOf(*p));
    const auto withCutoff = [&](const char* text) {
        auto document = std::make_unique<juce::XmlElement>(*base);
        // fromUTF8 is needed because two of the texts hold characters outside ASCII, which the
        // plain char pointer constructor of juce::String does not accept.
        document->getChildByAttribute("id", "synth1LowPassCutoff")->setAttribute("value", juce::String::fromUTF8(text));
        return document;
    };
    for (const char* text : refused)
    {
        SCOPED_TRACE(text);
        // Through the host state.
        p->setParameterNow("synth1LowPassCutoff", 0.3f);
        ::testing::internal::CaptureStdout();
        restore(*p, blobOf(*withCutoff(text)));
        const std::string said = ::testing::internal::GetCapturedStdout();
        // The cutoff was 0.3 just before, so 0.5 proves that the default was applied. A child with
        // an unreadable value is thus treated differently from a missing child, which would have
        // left 0.3 in place.
        EXPECT_FLOAT_EQ(p->getRawParameterValue("synth1LowPassCutoff"), 0.5f);
        EXPECT_NE(said.find("synth1LowPassCutoff = \"" + std::string(text) + "\""), std::string::npos) << said;
        EXPECT_NE(said.find("default used"), std::string::npos) << said;

        // Through a preset file.
        const juce::File file = juce::File::createTempFile(".velmoraPreset");
        ASSERT_TRUE(file.replaceWithText(withCutoff(text)->toString()));
        p->setParameterNow("synth1LowPassCutoff", 0.3f);
        ::testing::internal::CaptureStdout();
        const bool loaded = p->getPresetManager().loadPresetFromFile(file);
        renderQuietly(*p, 1);
        // The capture stays open over a rendered block and a short turn of the message loop, so a
        // message printed by work the load put off is caught too.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        const std::string fromFile = ::testing::internal::GetCapturedStdout();
        // Deleted before the assertion below, which leaves the test on failure and would otherwise
        // leave the temporary file behind.
        file.deleteFile();
        ASSERT_TRUE(loaded);
        EXPECT_FLOAT_EQ(p->getRawParameterValue("synth1LowPassCutoff"), 0.5f);
        EXPECT_NE(fromFile.find("synth1LowPassCutoff = \"" + std::string(text) + "\""), std::string::npos) << fromFile;
    }
    // What the product writes reads as written, and says nothing.
    const struct
    {
        // Forms that must be read without complaint: negative zero, exponents with and without a
        // decimal point, and the long text 0.30000001192092896, which is the float nearest 0.3
        // printed as a double. Negative zero compares equal to 0.
        const char* text;
        float value;
    } written[] = { { "0.125", 0.125f }, { "-0.0", 0.0f }, { "-0", 0.0f }, { "1.0e-06", 1.0e-6f }, { "1e-06", 1.0e-6f },
                    { "1", 1.0f }, { "0.30000001192092896", 0.3f } };
    for (const auto& w : written)
    {
        SCOPED_TRACE(w.text);
        ::testing::internal::CaptureStdout();
        restore(*p, blobOf(*withCutoff(w.text)));
        const std::string said = ::testing::internal::GetCapturedStdout();
        EXPECT_FLOAT_EQ(p->getRawParameterValue("synth1LowPassCutoff"), w.value);
        EXPECT_EQ(said.find("synth1LowPassCutoff"), std::string::npos) << said;
    }
}

TEST_F(SavedState, SilentPresetChangesPostAVoiceResetOnlyWhenOn)
{
    const juce::ValueTree document = p->copyParameterState();
    for (const bool silent : { true, false })
    {
        p->getEngine()->setSilentPresetChanges(silent);
        // The ring must be empty before the state is applied, or a reset left from an earlier step
        // would be counted as this one's.
        renderQuietly(*p, 1); // empties the message ring
        p->applyStateTree(document);
        // Read before another block is rendered, since a block empties the ring. Exactly one reset
        // is expected with the option on and none with it off.
        const auto statuses = queuedMessageStatuses(p->getGraph());
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), msg::panic), silent ? 1 : 0) << silent;
        // Whichever way the option is set, applying a state must leave the drain running and the
        // graph active; otherwise later messages would pile up unread.
        EXPECT_TRUE(p->getGraph().isMessageDrainEnabled());
        EXPECT_FALSE(p->getGraph().isSuspended());
    }
}

TEST_F(SavedState, ThePresetTreeHoldsOnlyParametersAndInstrumentAttributes)
{
    // The last applied document carried instance data and metadata.
    restore(*p, stateOf(*p));
    const juce::ValueTree tree = p->createStateTree();
    EXPECT_EQ(tree.getType().toString(), "Tyrn");
    EXPECT_EQ(tree.getNumChildren(), kNumHostParams);
    std::set<juce::String> names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.insert(tree.getPropertyName(i).toString());
    // The sets are compared for equality, so an attribute that is missing and one that slips in
    // both fail. Names such as currentPresetUuid, uniqueId and the CV link's belong to the host
    // state and must stay out of this tree even straight after a full state was restored.
    const std::set<juce::String> expected { "activeMods", "storedMods", "duophonicEnabled", "accentDefaultEnabled",
                                            "glideOnLegatoEnabled", "voiceAllocationMode", "scale",
                                            "keyboardScrollerPos", "keyboardScrollerWidth", "baseFreq",
                                            "loadPitchBendFromPreset", "loadMappingFromPreset", "pitchBendRange",
                                            "midiMap", "tempo" };
    EXPECT_EQ(names, expected);
}

TEST_F(SavedState, TheInitResetNamesItAndResetValuesComeFromTheDocuments)
{
    p->setParameterNow("synth1LowPassCutoff", 0.3f);
    p->resetToInitState();
    const PresetRecord record = p->getPresetManager().getCurrentPreset();
    EXPECT_EQ(record.name, "Init");
    EXPECT_EQ(record.author, "User");
    // The flag picks the document a reset value is read from: true for the last one applied, false
    // for Init. Right after an Init reset both hold the same values, so they must agree for each
    // parameter. The cast is used unchecked, which requires each parameter to be a
    // RangedAudioParameter.
    for (juce::AudioProcessorParameter* parameter : p->getParameters())
    {
        const juce::String id = dynamic_cast<juce::RangedAudioParameter*>(parameter)->paramID;
        EXPECT_EQ(p->getResetValue(id, true), p->getResetValue(id, false)) << id;
    }
    // Init opens the filter, away from the parameter's own default of 0.5.
    EXPECT_FLOAT_EQ(p->getResetValue("synth1LowPassCutoff", false), 1.0f);
    EXPECT_FLOAT_EQ(p->getRawParameterValue("synth1LowPassCutoff"), 1.0f);
    // An empty or unknown id gives 0 from either document.
    EXPECT_EQ(p->getResetValue("", true), 0.0f);
    EXPECT_EQ(p->getResetValue("noSuchParameter", false), 0.0f);
}

TEST_F(SavedState, ResetValuesAreTheLastDocumentsFirstFiniteEntries)
{
    // A ValueTree is a handle to shared data, and the Init tree is shared between instances.
    // Without createCopy the edits below would change Init for all of them.
    juce::ValueTree document = p->getDefaultState().createCopy();
    document.setProperty("name", "Reset Values", nullptr);
    // The ids are noted before the edits, because the third child is gone by the time its reset
    // value is asked for.
    const juce::String repeated = document.getChild(0).getProperty("id").toString();
    const juce::String notFinite = document.getChild(1).getProperty("id").toString();
    const juce::String missing = document.getChild(2).getProperty("id").toString();
    document.getChild(0).setProperty("value", 0.25, nullptr);
    // A second entry for the same id is added at the end with 0.75, while the first has 0.25. The
    // first must win, so the lookup has to give 0.25.
    juce::ValueTree later("PARAM");
    later.setProperty("id", repeated, nullptr);
    later.setProperty("value", 0.75, nullptr);
    document.appendChild(later, nullptr);
    document.getChild(1).setProperty("value", "nan", nullptr);
    document.removeChild(2, nullptr);
    p->applyStateTree(document);

    EXPECT_FLOAT_EQ(p->getResetValue(repeated, true), 0.25f);
    // An entry that is not finite and an entry that is missing both give 0, not the parameter's
    // own default.
    EXPECT_EQ(p->getResetValue(notFinite, true), 0.0f);
    EXPECT_EQ(p->getResetValue(missing, true), 0.0f);
    EXPECT_EQ(p->getResetValue("noSuchParameter", true), 0.0f);
    EXPECT_EQ(p->getLastAppliedState().getProperty("name").toString(), "Reset Values");
}

TEST_F(SavedState, TheCvLinkKeepsItsOwnIdAndAnotherInstanceTakesAFreshOne)
{
    CVLink& link = *p->getCVLink();
    ASSERT_NE(link.getSharedMemory()->getView(), nullptr);
    link.requestRoutingChange(2, CVLink::kSourceSideChainLeft, 0);
    // A routing change is first requested and then applied in a second step. With no audio running
    // in this test, the test makes that second call itself.
    link.applyPendingRoutingChanges();
    link.setInputMode(2, 0);
    link.setOutputSource(1, 5);
    const int64_t id = link.getSharedMemory()->getInstanceId();
    const juce::MemoryBlock saved = stateOf(*p);

    // Moves the input routing and the output source away from the saved ones, so the checks below
    // can tell a restore from values that were simply left alone.
    link.requestRoutingChange(2, CVLink::kSourceDC, 3);
    link.applyPendingRoutingChanges();
    link.setOutputSource(1, 0);
    restore(*p, saved);
    EXPECT_EQ(link.getSharedMemory()->getInstanceId(), id); // others' routings to us stay valid
    EXPECT_EQ(link.getInputRouting(2)->sourceId.load(), CVLink::kSourceSideChainLeft);
    EXPECT_EQ(link.getInputRouting(2)->mode.load(), 0);
    EXPECT_TRUE(link.getInputRouting(2)->enabled.load());
    EXPECT_EQ(link.getOutputSlot(1)->source.load(), 5);
    const juce::ValueTree& state = p->getValueTreeState().state;
    // The ids are used up by the restore and not kept in the live tree, while the enabled flag
    // stays. Attribute names count from 1 and the code from 0, so cvIn3 is input 2.
    EXPECT_FALSE(state.hasProperty("uniqueId"));
    EXPECT_FALSE(state.hasProperty("cvIn3Uuid"));
    EXPECT_TRUE(state.hasProperty("cvIn3Enabled"));

    VelmoraProcessor other;
    restore(other, saved);
    // The first processor is still running under the saved id, so a second one restored from the
    // same state must take another, or two instances would answer to one id. Its side chain
    // routing names no other instance and carries over unchanged.
    EXPECT_NE(other.getCVLink()->getSharedMemory()->getInstanceId(), id);
    EXPECT_EQ(other.getCVLink()->getInputRouting(2)->sourceId.load(), CVLink::kSourceSideChainLeft);
}

TEST_F(SavedState, AHostThreadRestoresWhileTheAudioAndMessageThreadsRun)
{
    // Two states differing in parameters and attributes; the host thread alternates them.
    p->setParameterNow("synth1LowPassCutoff", 0.2f);
    p->setScaleMask(7);
    const juce::MemoryBlock first = stateOf(*p);
    p->setParameterNow("synth1LowPassCutoff", 0.8f);
    p->setScaleMask(9);
    const juce::MemoryBlock second = stateOf(*p);
    p->getEngine()->setSilentPresetChanges(true);

    std::atomic<bool> done { false };
    // Collects two kinds of failure from the worker threads: a sample that is not finite, and a
    // state read back that is not the one just restored.
    std::atomic<bool> finite { true };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        int block = 0;
        while (!done.load())
        {
            juce::MidiBuffer midi;
            if (block++ % 20 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 45, 0.9f), 3);
            p->processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    if (!std::isfinite(buffer.getSample(c, i)))
                        finite.store(false);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::atomic<int> restores { 0 };
    juce::MemoryBlock last;
    std::thread host([&] {
        for (int i = 0; i < 40; ++i)
        {
            restore(*p, i % 2 == 0 ? first : second);
            ++restores;
            // The state set is the state returned, even before the message thread catches up.
            const auto now = documentOf(stateOf(*p));
            // Even rounds restore the first state with mask 7, odd rounds the second with mask 9.
            // The last round is 39, which is odd, so the test must end with mask 9 and cutoff 0.8.
            if (now->getIntAttribute("scale") != (i % 2 == 0 ? 7 : 9))
                finite.store(false);
        }
    });
    // The message loop keeps turning while the host thread restores, so the work of both overlaps.
    // Joining straight away would hold the message thread still for the whole run.
    while (restores.load() < 40)
        runMessages(5);
    // The counter rises before the round's read-back, so at 40 the host thread may still be
    // comparing. The join waits for that last check before the flag is read.
    host.join();
    runMessages(50);
    done.store(true);
    audio.join();

    EXPECT_TRUE(finite.load());
    EXPECT_FLOAT_EQ(p->getRawParameterValue("synth1LowPassCutoff"), 0.8f);
    // The tree is checked beside the raw value because the two are separate stores; after the
    // messages have run, both must hold the last restored cutoff.
    EXPECT_FLOAT_EQ(static_cast<float>(static_cast<double>(
                        p->getValueTreeState().state.getChildWithProperty("id", "synth1LowPassCutoff").getProperty("value"))),
                    0.8f);
    EXPECT_EQ(p->getScaleMask(), 9);
    EXPECT_FALSE(p->getUndoManager()->canUndo());
}

// A host that played, stopped its audio thread, then restores a state and saves at once (a
// project save after loading a preset): nothing it restored is lost on the way back.
TEST_F(SavedState, AStateRestoredAfterTheAudioThreadStoppedSavesBackAtOnce)
{
    makeDistinctive(*p);
    p->setHold(true);
    p->getGraph().setGlideOnLegato(true);
    const juce::MemoryBlock saved = stateOf(*p);

    auto q = std::make_unique<VelmoraProcessor>();
    q->prepareToPlay(48000.0, 256);
    // The rendering thread has ended before the restore begins, and no block follows, so anything
    // the restore leaves queued for the audio side would still be waiting when the state is saved.
    std::thread([&] { renderQuietly(*q, 4); }).join();
    restore(*q, saved);

    const auto a = documentOf(saved);
    const auto b = documentOf(stateOf(*q));
    ASSERT_TRUE(a != nullptr && b != nullptr);
    const auto restored = attributesOf(*b, kInstanceOnly);
    // Goes through the attributes one by one instead of comparing the maps, so a failure names the
    // attribute that was lost and the value it had.
    for (const auto& [name, value] : attributesOf(*a, kInstanceOnly))
    {
        const auto found = restored.find(name);
        EXPECT_TRUE(found != restored.end() && found->second == value) << name << " was " << value;
    }
    EXPECT_EQ(paramsOf(*a), paramsOf(*b));
}

namespace
{
// A preset document unlike anything makeDistinctive sets, in values and attributes.
std::unique_ptr<juce::XmlElement> contrastingPreset(VelmoraProcessor& q)
{
    auto doc = q.getFactoryPresetXml(kStartupProgram);
    doc->setAttribute("version", 6);
    doc->setAttribute("name", "Contrast");
    doc->getChildByAttribute("id", "synth1LowPassCutoff")->setAttribute("value", 0.91);
    doc->setAttribute("scale", 3);
    doc->setAttribute("baseFreq", 436.0);
    doc->setAttribute("duophonicEnabled", 0);
    doc->setAttribute("voiceAllocationMode", 0);
    doc->setAttribute("keyboardScrollerPos", 0.1);
    // Empty routing texts clear the matrix. The tests rely on this: one modulated destination
    // means the routing from makeDistinctive is back, none means this preset is in force.
    doc->setAttribute("activeMods", "");
    doc->setAttribute("storedMods", "");
    return doc;
}
} // namespace

// The user edits attributes after the last preset load (scale, tuning, routings), then either
// auditions another preset or loads one and takes it back: what they had must survive, and a
// save meanwhile must hold the committed attributes, never the auditioned ones.
TEST_F(SavedState, AttributesEditedSinceTheLastLoadSurviveAuditionsAndUndo)
{
    makeDistinctive(*p);
    const auto committed = attributesOf(*documentOf(stateOf(*p)), kInstanceOnly);
    const auto presetAttributes = [](const juce::ValueTree& tree) {
        std::map<juce::String, juce::String> out;
        for (int i = 0; i < tree.getNumProperties(); ++i)
            out[tree.getPropertyName(i).toString()] = tree.getProperty(tree.getPropertyName(i)).toString();
        return out;
    };
    // The same state is recorded by a second route, the preset tree, because saving a preset and
    // saving for the host must both hold the committed values during an audition.
    const auto committedPreset = presetAttributes(p->createStateTree());
    const auto expectCommitted = [&](const char* when) {
        const auto now = attributesOf(*documentOf(stateOf(*p)), kInstanceOnly);
        for (const auto& [name, value] : committed)
            EXPECT_EQ(now.count(name) != 0 ? now.at(name) : juce::String("(missing)"), value) << when << ": " << name;
        EXPECT_EQ(presetAttributes(p->createStateTree()), committedPreset) << when;
    };

    p->previewPreset(contrastingPreset(*p).get());
    renderQuietly(*p, 2);
    // The engine must really be playing the auditioned scale here, or the check that the save
    // still holds 0x0ab5 would prove nothing.
    ASSERT_EQ(p->getScaleMask(), 3); // the audition is audible
    expectCommitted("during the audition");
    // A second audition follows without ending the first. It must not take the first audition's
    // sound as the state to go back to.
    p->previewPreset(contrastingPreset(*p).get()); // the next entry of the list
    expectCommitted("during the second audition");
    p->previewPreset(nullptr);
    renderQuietly(*p, 1);
    expectCommitted("after the audition");
    EXPECT_EQ(p->getModMatrix()->getModulatedDestinations().size(), 1u);

    ASSERT_TRUE(p->getPresetManager().loadPresetXml(contrastingPreset(*p).get()));
    renderQuietly(*p, 1);
    ASSERT_EQ(p->getScaleMask(), 3);
    // The edits were made by hand after the last load and exist in no preset document, so undo can
    // bring them back only if the load recorded the state it replaced.
    ASSERT_TRUE(p->getUndoManager()->undo());
    renderQuietly(*p, 1);
    expectCommitted("after undoing the load");
    EXPECT_EQ(p->getModMatrix()->getModulatedDestinations().size(), 1u);
    ASSERT_TRUE(p->getUndoManager()->redo());
    renderQuietly(*p, 1);
    EXPECT_EQ(p->getScaleMask(), 3);
    EXPECT_TRUE(p->getModMatrix()->getModulatedDestinations().empty());
}

// A host restore or a library selection during an audition becomes what the audition returns to.
TEST_F(SavedState, StatesAppliedDuringAnAuditionAreWhatItsEndReturnsTo)
{
    makeDistinctive(*p);
    const juce::MemoryBlock saved = stateOf(*p);
    // The committed state is moved off the saved one before the audition. At its end, mask 4095
    // would mean the old state came back, and 0x0ab5 that the restored one did.
    p->setScaleMask(0x0fff);
    p->setBaseFrequency(440.0f);

    p->previewPreset(contrastingPreset(*p).get());
    renderQuietly(*p, 1);
    restore(*p, saved);
    EXPECT_EQ(documentOf(stateOf(*p))->getIntAttribute("scale"), 0x0ab5);
    p->previewPreset(nullptr);
    renderQuietly(*p, 1);
    EXPECT_EQ(p->getScaleMask(), 0x0ab5);
    EXPECT_FLOAT_EQ(p->getBaseFrequency(), 443.0f);
    EXPECT_EQ(p->getModMatrix()->getModulatedDestinations().size(), 1u);

    // The librarian's next-preset step while auditioning: select, then audition the selection.
    PluginPresetManager& library = p->getPresetManager();
    library.rebuildLibrary();
    const int entry = library.getNumFilteredPresets() / 2;
    // Noted before the selection, as the record that both the library and the saved state must
    // still name once the audition is over.
    const PresetRecord chosen = library.getFilteredPreset(entry);
    ASSERT_GE(chosen.sourceIndex, 0);
    p->previewPreset(contrastingPreset(*p).get());
    ASSERT_TRUE(library.selectPreset(entry));
    const auto selected = documentOf(stateOf(*p));
    // Auditions the preset that was just selected. When that ends, the selection must stand, with
    // the same key, factory index and attributes as in the save taken before it.
    library.previewPresetByKey(chosen.key);
    p->previewPreset(nullptr);
    renderQuietly(*p, 1);
    EXPECT_EQ(library.getCurrentPreset().sourceIndex, chosen.sourceIndex);
    EXPECT_EQ(library.getCurrentPreset().key, chosen.key);
    const auto after = documentOf(stateOf(*p));
    EXPECT_EQ(after->getIntAttribute("currentPresetFactoryIndex"), chosen.sourceIndex);
    EXPECT_EQ(attributesOf(*after, kInstanceOnly), attributesOf(*selected, kInstanceOnly));
}

// A host's program change, on the message thread or its own, is what the next save holds (the
// program's name, its number and its sound); undo and redo take the number along.
TEST_F(SavedState, AProgramChangeIsWhatTheNextSaveHolds)
{
    // The two programs with documents in this build; they differ in name and cutoff.
    const auto cutoffOf = [&](int program) {
        return p->getFactoryPresetXml(program)->getChildByAttribute("id", "synth1LowPassCutoff")->getDoubleAttribute("value");
    };
    const int programs[2] = { kInitProgram, kStartupProgram };
    // If both programs had the same cutoff, the checks could not tell which program's sound was
    // saved.
    ASSERT_NE(cutoffOf(programs[0]), cutoffOf(programs[1]));
    const auto expectProgram = [&](const juce::XmlElement& saved, int program, const char* when) {
        EXPECT_EQ(saved.getStringAttribute("name"), p->getProgramName(program)) << when;
        EXPECT_EQ(saved.getIntAttribute("currentPresetFactoryIndex"), program) << when;
        // The saved value has passed through a float parameter and back into text, so it can
        // differ slightly from the number in the program's document.
        EXPECT_NEAR(saved.getChildByAttribute("id", "synth1LowPassCutoff")->getDoubleAttribute("value"),
                    cutoffOf(program), 1e-6)
            << when;
    };

    // On the message thread: an undoable step.
    p->setCurrentProgram(programs[0]);
    expectProgram(*documentOf(stateOf(*p)), programs[0], "message thread");
    EXPECT_EQ(p->getPresetManager().getCurrentPreset().sourceIndex, programs[0]);

    // From the host's thread while the message thread is busy: saved at once, on that thread.
    std::unique_ptr<juce::XmlElement> savedThere;
    const juce::String undoBefore = p->getUndoManager()->getUndoDescriptions().joinIntoString(" | ");
    // The join holds the message thread until this thread is finished, so the save inside it must
    // be right without any help from the message loop.
    std::thread([&] {
        p->setCurrentProgram(programs[1]);
        savedThere = documentOf(stateOf(*p));
    }).join();
    // The undo history belongs to the message thread: no other thread records into it.
    EXPECT_EQ(p->getUndoManager()->getUndoDescriptions().joinIntoString(" | "), undoBefore);
    ASSERT_NE(savedThere, nullptr);
    expectProgram(*savedThere, programs[1], "host thread");
    // Work put off to the message thread now runs. It must settle on the same program and not
    // bring back the earlier one.
    runMessages(50);
    expectProgram(*documentOf(stateOf(*p)), programs[1], "host thread, after the message thread caught up");
    EXPECT_EQ(p->getPresetManager().getCurrentPreset().sourceIndex, programs[1]);

    // Undo and redo on the message thread.
    p->setCurrentProgram(programs[0]);
    p->setCurrentProgram(programs[1]);
    ASSERT_TRUE(p->getUndoManager()->undo());
    expectProgram(*documentOf(stateOf(*p)), programs[0], "undone");
    ASSERT_TRUE(p->getUndoManager()->redo());
    expectProgram(*documentOf(stateOf(*p)), programs[1], "redone");
}
