// Mutated host states and preset documents: whatever arrives, nothing crashes and the sound
// stays finite. Build with -DVELMORA_SANITIZE=address to run it under AddressSanitizer.

#include "state_fixture.h"

#include "common/xml_gate.h"
#include "processor/factory_presets.h"
#include "processor/state_document.h"

#include <random>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Texts that attack number parsing and conversions.
const char* const kNastyValues[] = { "nan", "-nan", "inf", "-inf", "1e309", "-1e309", "1e39", "-1e39", "2147483648",
                                     "-2147483649", "99999999999999999999999", "", " ", "0x7fffffff", "1e-320", "-0",
                                     "abc", "12abc", "&#x41;", "0.5", "1", "0", "-1", "3", "17", "128", "4096",
                                     "ffffffffffffffffffffffffffffffff", "0000000000000000000000000000000",
                                     "01000800102700000000ffffffff0100" };

// Mutator draws its damage from one generator, so with the same seed and the same standard library
// a run repeats the same choices. Every call to below uses up the sequence: adding, removing or
// reordering a draw changes all the mutations after it, and a failing round number then means
// another input.
class Mutator
{
public:
    explicit Mutator(uint32_t seed) : rng(seed) {}

    // The result lies in 0 to n - 1. For n of zero or less the range collapses to 0 instead of
    // being invalid, so callers that index with the result must rule out an empty container
    // themselves.
    int below(int n) { return std::uniform_int_distribution<int>(0, std::max(0, n - 1))(rng); }

    // Replaces the value of one attribute (name="value") by a nasty text or another value.
    juce::String mutateAttribute(const juce::String& text)
    {
        // Holds the index of the first character of each value, just past the opening quote. For
        // a="1" b="2" these are 3 and 9.
        juce::Array<int> quotes;
        for (int i = text.indexOf("=\""); i >= 0; i = text.indexOf(i + 2, "=\""))
            quotes.add(i + 2);
        if (quotes.isEmpty())
            return text;
        const int start = quotes[below(quotes.size())];
        // The search starts on the value itself, so an empty value gives end == start and the new
        // text is simply inserted.
        const int end = text.indexOfChar(start, '"');
        if (end < 0)
            return text;
        const juce::String value = kNastyValues[below(static_cast<int>(std::size(kNastyValues)))];
        // The text goes in without escaping. That lets "&#x41;" arrive as a character reference
        // for the parser to resolve instead of as literal characters.
        return text.substring(0, start) + value + text.substring(end);
    }

    // Bytes flipped, inserted, deleted or duplicated; sometimes cut short.
    std::string mutateBytes(std::string bytes)
    {
        // One to eight edits, each working on the result of the one before. The loop ends early
        // once the string is empty, because there is no byte left to index.
        const int edits = 1 + below(8);
        for (int e = 0; e < edits && !bytes.empty(); ++e)
        {
            const size_t at = static_cast<size_t>(below(static_cast<int>(bytes.size())));
            switch (below(5))
            {
            case 0:
                // Toggles a single bit: 0x41 with bit 1 toggled becomes 0x43.
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
                break;
            case 1:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(below(256)));
                break;
            case 2:
                // Near the end fewer than the drawn 1 to 16 bytes may remain; erase then stops at
                // the end of the string.
                bytes.erase(at, static_cast<size_t>(1 + below(16)));
                break;
            case 3:
                // Repeats up to 63 bytes in place. substr makes its own copy, so the insertion
                // doesn't read from the string it is changing.
                bytes.insert(at, bytes.substr(at, static_cast<size_t>(below(64))));
                break;
            default:
                // Cuts everything from this position on; position 0 leaves nothing and so ends the
                // edits.
                bytes.resize(at);
                break;
            }
        }
        return bytes;
    }

private:
    std::mt19937 rng;
};

// The size is passed explicitly, so zero bytes inside the damaged data are kept rather than ending
// it.
juce::MemoryBlock rawBlob(const std::string& bytes)
{
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

std::string bytesOf(const juce::MemoryBlock& block)
{
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// One processor serves all rounds of a test. Whatever a mutated document leaves behind is the
// starting point of the next round, so a failure may depend on earlier rounds too.
class StateFuzz : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p = freshProcessor();
        // The fade waits for a rendering thread; here one thread does both.
        p->getEngine()->setSilentPresetChanges(false);
    }

    // A few blocks with a note, each block checked for non-finite samples.
    bool playsFinite(int round)
    {
        // The note starts in the first block and ends in the third, so it is held through the
        // whole second one. Both events must compute the same note number, which runs from 30 to
        // 69: round 45 plays 35.
        juce::AudioBuffer<float> out = renderBlocks(*p, 3, 192, 2, [round](int b, juce::MidiBuffer& m) {
            if (b == 0)
                m.addEvent(juce::MidiMessage::noteOn(1, 30 + round % 40, 0.8f), 5);
            if (b == 2)
                m.addEvent(juce::MidiMessage::noteOff(1, 30 + round % 40), 7);
        });
        return allFinite(out);
    }

    // Call this before any mutation, since it reads the processor's present state. That state must
    // stay the first entry: the host-state test restores it at the end as its undamaged document.
    std::vector<juce::String> seedDocuments()
    {
        std::vector<juce::String> seeds;
        seeds.push_back(xmlTextOf(stateOf(*p)));
        for (const int program : { kInitProgram, kStartupProgram })
            if (auto doc = p->getFactoryPresetXml(program))
                seeds.push_back(doc->toString());
        // A state with routings, a map and legacy attributes.
        auto doc = documentOf(stateOf(*p));
        // The two adjacent literals join into one text of 64 hex digits, which is two slots of 32
        // digits each.
        doc->setAttribute("activeMods", "0400080010270000000000000b000000" "0000010064000000000000000000ffff");
        doc->setAttribute("storedMods", "07000900e8030000000000000b00ffff");
        doc->setAttribute("midiMap", "\t\t\"syn_hold_t\": [64, 1],\n\t\t\"synth1LowPassCutoff\": [74, 0],\n");
        doc->setAttribute("hold", "1");
        doc->setAttribute("keyboardCorrection", "0.5");
        // Version 2 is older than the version-4 documents whose hold and keyboardCorrection
        // attributes the upgrade turns into PARAM children.
        doc->setAttribute("version", "2");
        seeds.push_back(doc->toString(juce::XmlElement::TextFormat().singleLine()));
        return seeds;
    }

    std::unique_ptr<VelmoraProcessor> p;
};
} // namespace

TEST_F(StateFuzz, MutatedHostStatesNeverCrashOrMakeNonFiniteSound)
{
    const std::vector<juce::String> seeds = seedDocuments();
    Mutator m(20240611u);
    int failures = 0;
    ::testing::internal::CaptureStdout();
    for (int round = 0; round < 2000; ++round)
    {
        // The seed is copied out, so the mutations of one round never build up in the list.
        const juce::String seed = seeds[static_cast<size_t>(m.below(static_cast<int>(seeds.size())))];
        juce::MemoryBlock blob;
        // Two of the four cases share the first branch: about half the rounds change values only,
        // a quarter damage the text and a quarter damage the whole blob.
        switch (m.below(4))
        {
        case 0: // values only: the document parses and reaches every reader
        case 1:
        {
            juce::String text = seed;
            for (int k = 1 + m.below(6); k > 0; --k)
                text = m.mutateAttribute(text);
            blob = blobOf(text);
            break;
        }
        case 2: // the text damaged (maybe no longer UTF-8), the wrapping right
        {
            const std::string text = m.mutateBytes(seed.toStdString());
            // The blob is put together by hand because blobOf takes a juce::String, and the
            // damaged bytes may no longer be valid text for one.
            std::string bytes = "VC2!";
            const auto length = static_cast<juce::uint32>(text.size());
            // The length goes out lowest byte first, as in blobOf, and leaves out the closing
            // zero. A text of 300 bytes gives 2c 01 00 00.
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<char>((length >> (8 * i)) & 0xffu));
            bytes += text;
            bytes.push_back('\0');
            blob = rawBlob(bytes);
            break;
        }
        default: // the wrapping damaged as well
            // Here the edits can hit the magic, the length field, the text or the closing zero,
            // and can even leave an empty blob.
            blob = rawBlob(m.mutateBytes(bytesOf(blobOf(seed))));
            break;
        }
        restore(*p, blob);
        if (!playsFinite(round))
            ++failures;
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(failures, 0);
    // Still a working instrument: a clean state applies and sounds.
    restore(*p, blobOf(seeds.front()));
    EXPECT_TRUE(playsFinite(0));
}

TEST_F(StateFuzz, MutatedPresetDocumentsLoadAndAuditionSafely)
{
    const std::vector<juce::String> seeds = seedDocuments();
    Mutator m(77u);
    int failures = 0;
    ::testing::internal::CaptureStdout();
    for (int round = 0; round < 1000; ++round)
    {
        juce::String text = seeds[static_cast<size_t>(m.below(static_cast<int>(seeds.size())))];
        for (int k = 1 + m.below(6); k > 0; --k)
            text = m.mutateAttribute(text);
        if (m.below(3) == 0)
        {
            // Byte edits can split a UTF-8 sequence, so the result passes through sanitiseUtf8
            // before fromUTF8 reads it.
            const std::string damaged = m.mutateBytes(text.toStdString());
            const std::string bytes = xml::sanitiseUtf8(damaged.data(), damaged.size());
            text = juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
        }
        const std::unique_ptr<juce::XmlElement> document = juce::parseXML(text);
        // Text that no longer parses ends the round here, so fewer than 1000 documents reach the
        // processor.
        if (document == nullptr)
            continue;
        if (m.below(2) == 0)
            document->removeAttribute("version"); // goes through every upgrade step
        if (m.below(2) == 0)
        {
            p->previewPreset(document.get());
            if (!playsFinite(round))
                ++failures;
            // The preview gets a raw pointer, so this call comes while the document is still
            // alive. The render after the branch then checks the sound once the preview call has
            // been replaced by the null one.
            p->previewPreset(nullptr);
        }
        else
        {
            p->getPresetManager().loadPresetXml(document.get());
        }
        if (!playsFinite(round))
            ++failures;
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(failures, 0);
}
