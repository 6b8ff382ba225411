// Preset audition: the phrase and its timing, the host's MIDI replaced, and nothing of the
// auditioned preset left behind.

#include "state_fixture.h"

#include "processor/factory_presets.h"

#include "engine/mod_matrix.h"
#include "nodes/keyboard.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
// One MIDI event reduced to its sample position and JUCE's description text, which names the note
// or controller, its value and the channel, so that a mismatch can be read directly in a failure
// message.
struct PhraseEvent
{
    int position;
    juce::String text;
};

// Keeps the buffer's own order. Events at the same sample stay in the order they were added, so
// comparing two lists also checks the order at one position, such as the controller before its
// note.
std::vector<PhraseEvent> eventsOf(const juce::MidiBuffer& buffer)
{
    std::vector<PhraseEvent> out;
    for (const juce::MidiMessageMetadata e : buffer)
        out.push_back({ e.samplePosition, e.getMessage().getDescription() });
    return out;
}

// The audition phrase written out note by note, independently of the player under test.
std::vector<PhraseEvent> expectedPhrase(int note, int gap)
{
    const int keys[8] = { 36, 43, 48, 55, 55, 48, 43, 36 };
    std::vector<PhraseEvent> out;
    // Controller 123 is all notes off. It comes first at sample 0, ahead of the first controller
    // and note there, so a pass of the phrase starts with no key held.
    out.push_back({ 0, juce::MidiMessage::controllerEvent(1, 123, 0).getDescription() });
    int t = 0;
    for (int i = 0; i < 8; ++i)
    {
        // Controller 1 is 0 for notes 0, 1, 4 and 5 and 88 for notes 2, 3, 6 and 7, while the
        // velocity below alternates on every note. Together the eight notes cover each pairing of
        // the two twice.
        out.push_back({ t, juce::MidiMessage::controllerEvent(1, 1, i % 4 < 2 ? 0 : 88).getDescription() });
        out.push_back({ t, juce::MidiMessage::noteOn(1, keys[i], static_cast<juce::uint8>(i % 2 == 0 ? 32 : 127)).getDescription() });
        out.push_back({ t + note, juce::MidiMessage::noteOff(1, keys[i], static_cast<juce::uint8>(0)).getDescription() });
        t += note + gap;
    }
    // The loop has already added a gap after the eighth note, so it is taken off again to land on
    // that note's end: at 44.1 kHz, 8 * (22050 + 8820) - 8820 = 238140.
    out.push_back({ t - gap, juce::MidiMessage::controllerEvent(1, 123, 0).getDescription() });
    return out;
}

// Lets EXPECT_EQ compare whole vectors of events. Like PrintTo below, it is found through the
// type's namespace, so both must stay beside PhraseEvent.
bool operator==(const PhraseEvent& a, const PhraseEvent& b)
{
    return a.position == b.position && a.text == b.text;
}

void PrintTo(const PhraseEvent& e, std::ostream* os)
{
    *os << e.position << " " << e.text;
}

// Whether a key slot is down with this note.
bool keyIsDown(VelmoraProcessor& p, int note)
{
    // Scans every slot, since a note may be in any of them. The slot's note is rounded to the
    // nearest key number before it is compared.
    const KeyBoard* keyboard = p.getGraph().getKeyBoard();
    for (int k = 0; k < KeySlotTable::kKeys; ++k)
        if (keyboard->getKey(k).active != 0 && std::lround(keyboard->getKey(k).note) == note)
            return true;
    return false;
}

class Audition : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A block size of 0 leaves the processor unprepared. Each test that needs sound or a
        // phrase calls prepareToPlay itself, and the last test relies on that call not having been
        // made.
        p = freshProcessor(0);
        p->getEngine()->setSilentPresetChanges(false);
    }

    // A preset document unlike the committed state in values and attributes.
    std::unique_ptr<juce::XmlElement> otherPreset()
    {
        auto doc = p->getFactoryPresetXml(kStartupProgram);
        // Version 6 is auditioned without an upgrade, so the cutoff of 0.91 set below is heard
        // unchanged and tests can expect exactly that value.
        doc->setAttribute("version", 6);
        doc->getChildByAttribute("id", "synth1LowPassCutoff")->setAttribute("value", 0.91);
        doc->getChildByAttribute("id", "synth2OscWave")->setAttribute("value", 3);
        doc->setAttribute("scale", 3);
        doc->setAttribute("baseFreq", 436.0);
        doc->setAttribute("duophonicEnabled", 1);
        doc->setAttribute("activeMods", "02000100102700000000ffffffff0000");
        return doc;
    }

    std::unique_ptr<VelmoraProcessor> p;
};
} // namespace

TEST_F(Audition, ThePhraseAt441And48kHz)
{
    // A note lasts half a second and a gap a fifth. The last event falls at 8 notes plus 7 gaps,
    // and the loop runs a quarter of a second longer: at 48 kHz, 192000 + 67200 = 259200, then
    // 12000 more gives 271200.
    const struct
    {
        double rate;
        int note, gap, last, loop;
    } rates[] = { { 44100.0, 22050, 8820, 238140, 249165 }, { 48000.0, 24000, 9600, 259200, 271200 } };
    for (const auto& r : rates)
    {
        const juce::MidiBuffer built = PreviewPhrase::build(r.rate);
        EXPECT_EQ(eventsOf(built), expectedPhrase(r.note, r.gap)) << r.rate;
        EXPECT_EQ(built.getLastEventTime(), r.last);
        // The same processor is prepared again for the second rate, so the loop length has to
        // follow the new rate rather than stay at that of the first.
        p->prepareToPlay(r.rate, 512);
        EXPECT_EQ(p->getPreviewPhrase().getLoopLength(), r.loop);
        EXPECT_EQ(p->getPreviewPhrase().getReadPosition(), 0);
    }
    // A rate of zero or one that is not a number gives an empty phrase instead of positions
    // computed from it.
    EXPECT_TRUE(PreviewPhrase::build(0.0).isEmpty());
    EXPECT_TRUE(PreviewPhrase::build(std::nan("")).isEmpty());
}

TEST_F(Audition, ABlockAcrossTheLoopEndPlaysTheTailThenSilence)
{
    PreviewPhrase phrase;
    phrase.rebuild(48000.0);
    const int loop = phrase.getLoopLength();
    const int blocks = loop / 256; // 1059 whole blocks, then 96 samples of the loop remain
    for (int b = 0; b < blocks; ++b)
        phrase.takeWindow(256);
    const PreviewPhrase::Window tail = phrase.takeWindow(256);
    // The tail starts at 1059 * 256 = 271104 and is 96 samples long. The other 160 samples of the
    // block get no phrase, and the next pass begins with the next block, so a window never wraps.
    EXPECT_EQ(tail.start, blocks * 256);
    EXPECT_EQ(tail.length, loop - blocks * 256);
    EXPECT_EQ(phrase.getReadPosition(), 0);
    const PreviewPhrase::Window next = phrase.takeWindow(256);
    EXPECT_EQ(next.start, 0);
    EXPECT_EQ(next.length, 256);
}

TEST_F(Audition, ThePhraseReplacesTheHostsNotes)
{
    p->prepareToPlay(48000.0, 256);
    p->previewPreset(otherPreset().get());
    ASSERT_TRUE(p->isPreviewActive());
    // The host sends its note in both blocks. The phrase's first note, 36, is held for 24000
    // samples, so it is still down after these 512.
    renderBlocks(*p, 1, 256, 2, [](int, juce::MidiBuffer& m) { m.addEvent(juce::MidiMessage::noteOn(1, 90, 1.0f), 10); });
    EXPECT_FALSE(keyIsDown(*p, 90));
    EXPECT_TRUE(keyIsDown(*p, 36));
    // Values come from the auditioned preset while it runs.
    EXPECT_NEAR(p->getPreviewValue("synth1LowPassCutoff"), 0.91f, 1e-6f);
    // The graph's own parameter is checked as well as the reported preview value, because the
    // graph is what renders.
    EXPECT_NEAR(p->getGraph().getParam("synth1LowPassCutoff")->getValue(), 0.91f, 1e-6f);

    p->previewPreset(nullptr);
    // The same host events as before, now with the audition ended, show that it was the audition
    // that kept note 90 out.
    renderBlocks(*p, 1, 256, 2, [](int, juce::MidiBuffer& m) { m.addEvent(juce::MidiMessage::noteOn(1, 90, 1.0f), 10); });
    EXPECT_TRUE(keyIsDown(*p, 90));
}

TEST_F(Audition, AfterTheAuditionNothingOfItRemains)
{
    p->prepareToPlay(48000.0, 256);
    renderQuietly(*p, 1);
    // Puts a real edit in the undo history, so the later comparison can show that an audition
    // neither adds an entry nor drops one.
    p->getUndoManager()->beginNewTransaction("a gesture");
    p->getValueTreeState().state.getChildWithProperty("id", "compMix").setProperty("value", 0.25, p->getUndoManager());
    const juce::StringArray undoBefore = p->getUndoManager()->getUndoDescriptions();
    const auto valuesBefore = parameterValues(*p);
    const juce::MemoryBlock before = stateOf(*p);

    p->previewPreset(otherPreset().get());
    renderQuietly(*p, 4);
    // Proves that the audition took hold. Without this, the comparisons below would also pass if
    // the preset had never been applied.
    EXPECT_EQ(p->getScaleMask(), 3);
    p->previewPreset(nullptr);
    renderQuietly(*p, 1); // the committed routings return through the matrix

    EXPECT_EQ(parameterValues(*p), valuesBefore);
    EXPECT_EQ(p->getUndoManager()->getUndoDescriptions(), undoBefore);
    // The values compared above are the host's side. The graph's parameter is checked separately,
    // since the audition had moved it to 0.91.
    EXPECT_NEAR(p->getGraph().getParam("synth1LowPassCutoff")->getValue(), valuesBefore.at("synth1LowPassCutoff"), 1e-6f);
    const auto a = documentOf(before);
    juce::String after = xmlTextOf(stateOf(*p));
    after = after.replace("date=\"" + documentOf(stateOf(*p))->getStringAttribute("date") + "\"",
                          "date=\"" + a->getStringAttribute("date") + "\"");
    // Byte-identical but for the date (replaced above with the earlier one).
    const auto b = juce::parseXML(after);
    EXPECT_EQ(attributesOf(*a, { "date" }), attributesOf(*b, { "date" }));
    EXPECT_EQ(paramsOf(*a), paramsOf(*b));
}

TEST_F(Audition, TheOnScreenKeyboardStartsNoNotesWhileItRuns)
{
    EXPECT_TRUE(p->getEngine()->isKeyboardEnabled());
    p->previewPreset(otherPreset().get());
    // No block is rendered in this test, so the keyboard has to be switched by the previewPreset
    // call itself and not by later audio processing.
    EXPECT_FALSE(p->getEngine()->isKeyboardEnabled());
    p->previewPreset(nullptr);
    EXPECT_TRUE(p->getEngine()->isKeyboardEnabled());
}

// An audition reads a document's version by the rule a load follows: one that names an older
// version is upgraded before it is heard; one that names none, or no number, is heard as a load
// applies it, as it stands.
TEST_F(Audition, ReadsTheVersionAsALoadDoes)
{
    p->prepareToPlay(48000.0, 256);
    const struct
    {
        const char* what;
        const char* version; // null: none
        bool upgraded;
    } cases[] = {
        { "no version", nullptr, false },
        { "an empty version", "", false },
        { "a word", "six", false },
        { "a number with a blank", " 1", false },
        { "not finite", "inf", false },
        { "version 1", "1", true },
        { "version 1.0", "1.0", true },
        { "version 6", "6", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto doc = otherPreset();
        // The document from otherPreset names version 6. Removing it first makes the null row one
        // without the attribute, which is a different case from the empty string.
        doc->removeAttribute("version");
        if (c.version != nullptr)
            doc->setAttribute("version", c.version);
        doc->getChildByAttribute("id", "synth1LowPassCutoff")->setAttribute("value", 0.25);

        p->previewPreset(doc.get());
        // Read while the audition still runs, then the audition is ended before the load below, so
        // the two readings of the document do not mix.
        const float heard = p->getPreviewValue("synth1LowPassCutoff");
        p->previewPreset(nullptr);
        // Six notes lower on the same scale when upgraded.
        EXPECT_NEAR(heard, c.upgraded ? 0.2013983f : 0.25f, 2e-6f);

        // A load applies the document as it stands.
        ASSERT_TRUE(p->getPresetManager().loadPresetXml(doc.get()));
        EXPECT_NEAR(p->getRawParameterValue("synth1LowPassCutoff"), 0.25f, 1e-6f);
    }
}

TEST_F(Audition, BeforeTheFirstPrepareAnAuditionPlaysNothing)
{
    EXPECT_EQ(p->getPreviewPhrase().getLoopLength(), 0);
    p->previewPreset(otherPreset().get());
    // The phrase has a note at sample 0, so if it were playing, key 36 would be down from the
    // first of these blocks.
    const juce::AudioBuffer<float> out = renderBlocks(*p, 8, 256, 2);
    EXPECT_FALSE(keyIsDown(*p, 36));
    EXPECT_LT(rms(out.getReadPointer(0), out.getNumSamples()), 1e-6);
    p->previewPreset(nullptr);
}
