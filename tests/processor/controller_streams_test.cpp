// Dense controller streams as hosts and expressive controllers send them: a controller every
// frame, 64 bends in one block, pressure on every frame. They sound the same at every host buffer;
// a message that changes nothing renders no control block of its own and leaves the sound as it
// was, whatever the MIDI input's gate calls so; a continuous stream of any density costs at most
// one control block per point of the engine's controller grid, and acts there; and the bend,
// pressure and third dimension sent just before an MPE note-on are the note's from its first frame.
#include "processor_fixture.h"

#include "engine/midi_client.h"
#include "platform/random_seed.h"
#include "processor/event_schedule.h"
#include "processor/factory_presets.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr unsigned kSeed = 11u;

struct TimedMessage
{
    int frame;
    juce::MidiMessage message;
};

using Phrase = std::vector<TimedMessage>;

void sortByFrame(Phrase& phrase)
{
    std::stable_sort(phrase.begin(), phrase.end(),
                     [](const TimedMessage& a, const TimedMessage& b) { return a.frame < b.frame; });
}

juce::MidiMessage bend(int channel, int value14) { return juce::MidiMessage::pitchWheel(channel, value14); }
juce::MidiMessage cc(int channel, int number, int value)
{
    return juce::MidiMessage::controllerEvent(channel, number, value);
}
juce::MidiMessage pressure(int channel, int value) { return juce::MidiMessage::channelPressureChange(channel, value); }

// A value that changes at every step: a triangle over 0..top.
int triangle(int k, int top)
{
    const int i = k % (2 * top);
    return std::min(i, 2 * top - i);
}

// The init sound with the wheel on the first oscillator's level and pressure on the layer-1
// cutoff, so that every stream of the phrases moves the sound (controller 74 moves that cutoff
// through the default map, the bend the pitch).
void expressiveSound(VelmoraProcessor& p)
{
    p.setCurrentProgram(kInitProgram);
    struct Route
    {
        int source;
        int destination;
        float amount;
    };
    constexpr int kModwheel = 2, kPressure = 3, kOsc1Level = 1, kLowPassCutoff = 8;
    for (const Route& r : { Route { kModwheel, kOsc1Level, 0.8f }, Route { kPressure, kLowPassCutoff, 0.5f } })
    {
        ModSlot slot;
        slot.source = int16_t(r.source);
        slot.destination = int16_t(r.destination);
        slot.amount = int16_t(std::lrint(r.amount * 10000.0f));
        p.getModMatrix()->postSlot(kModCommandSetAndEnable, slot);
    }
}

struct Render
{
    std::vector<float> left;
    uint32_t controlBlocks = 0; // the graph passes the render took
};

// The phrase through a fresh processor in host blocks from `nextBlock` (frames), the same noise
// and random steps in every render; `setUp` runs once the processor is prepared.
Render play(const Phrase& phrase, int frames, const std::function<int()>& nextBlock, int prepared,
            const std::function<void(VelmoraProcessor&)>& setUp = expressiveSound)
{
    platform::setInjectedRandomSeed(kSeed);
    auto p = freshProcessor<VelmoraProcessor>(0);
    p->setPlayConfigDetails(0, 2, kRate, prepared);
    p->prepareToPlay(kRate, prepared);
    setUp(*p);
    runMessages(5);
    p->drainLearnedParameters();
    Render r;
    r.left.reserve(size_t(frames));
    juce::AudioBuffer<float> buffer(2, prepared);
    const uint32_t stampBefore = p->getGraph().modulationStamp;
    size_t next = 0;
    for (int start = 0; start < frames;)
    {
        const int n = std::min(nextBlock(), frames - start);
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        juce::MidiBuffer midi;
        for (; next < phrase.size() && phrase[next].frame < start + n; ++next)
            midi.addEvent(phrase[next].message, phrase[next].frame - start);
        p->processBlock(buffer, midi);
        p->drainLearnedParameters();
        r.left.insert(r.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
        start += n;
    }
    r.controlBlocks = p->getGraph().modulationStamp - stampBefore;
    p->releaseResources();
    platform::setInjectedRandomSeed(std::nullopt);
    return r;
}

Render playInBlocksOf(const Phrase& phrase, int frames, int block)
{
    return play(phrase, frames, [block] { return block; }, block);
}

// Host blocks of 1 to 1,024 frames, a new size at every call, the same sizes in every render.
std::function<int()> randomSizes()
{
    auto random = std::make_shared<std::mt19937>(5);
    return [random] { return std::uniform_int_distribution<int>(1, 1024)(*random); };
}

Render playInRandomBlocks(const Phrase& phrase, int frames) { return play(phrase, frames, randomSizes(), 1024); }

// Two held notes a fifth apart, the second over the first's release.
void addNotes(Phrase& phrase, int from)
{
    phrase.push_back({ from + 301, juce::MidiMessage::noteOn(1, 40, 0.8f) });
    phrase.push_back({ from + 9001, juce::MidiMessage::noteOn(1, 47, 0.9f) });
    phrase.push_back({ from + 20011, juce::MidiMessage::noteOff(1, 40) });
    phrase.push_back({ from + 27003, juce::MidiMessage::noteOff(1, 47) });
}

// Every kind of dense stream in turn over held notes: controller 74 and the 14-bit wheel on every
// frame, 64 bends inside one 512-frame stretch again and again, pressure on every frame, the
// pedal moving through half values across a note-off.
Phrase denseStreams()
{
    Phrase phrase;
    addNotes(phrase, 0);
    for (int f = 500; f < 9000; ++f)
        phrase.push_back({ f, cc(1, 74, triangle(f, 127)) });
    for (int f = 2000; f < 8000; f += 2)
    {
        phrase.push_back({ f, cc(1, 1, triangle(f / 2, 127)) });
        phrase.push_back({ f + 1, cc(1, 33, triangle(f, 127)) });
    }
    for (int burst = 9500; burst < 19000; burst += 1500)
        for (int k = 0; k < 64; ++k)
            phrase.push_back({ burst + 8 * k + (k % 3), bend(1, 2048 + 190 * triangle(k, 63)) });
    for (int f = 12000; f < 21000; ++f)
        phrase.push_back({ f, pressure(1, triangle(f, 127)) });
    for (int f = 19000; f < 23000; f += 3)
        phrase.push_back({ f, cc(1, 64, 64 + triangle(f, 63)) });
    phrase.push_back({ 23000, cc(1, 64, 0) });
    sortByFrame(phrase);
    return phrase;
}

constexpr int kDenseFrames = 40000;

struct BufferCase
{
    const char* name;
    int size; // 0: random sizes up to 1,024
};
const BufferCase kBuffers[] = { { "1", 1 },     { "7", 7 },     { "32", 32 },     { "100", 100 },
                                { "256", 256 }, { "512", 512 }, { "4096", 4096 }, { "random", 0 } };

Render playAt(const BufferCase& b, const Phrase& phrase, int frames)
{
    return b.size > 0 ? playInBlocksOf(phrase, frames, b.size) : playInRandomBlocks(phrase, frames);
}

// Two renders are the same sound when no sample differs by the last bit of a 24-bit output.
constexpr double kSameSoundDb = -138.0;

// The largest sample difference between two renders, in dB below full scale.
double largestDifferenceDb(const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return 20.0 * std::log10(double(largest) + 1e-30);
}
} // namespace

TEST(ControllerStreams, DenseStreamsSoundTheSameAtEveryHostBuffer)
{
    const Phrase phrase = denseStreams();
    const Render single = playInBlocksOf(phrase, kDenseFrames, 1);
    for (const BufferCase& b : kBuffers)
        if (b.size != 1)
            EXPECT_LT(largestDifferenceDb(playAt(b, phrase, kDenseFrames).left, single.left), kSameSoundDb)
                << "buffer " << b.name;
}

namespace
{
// A stream that follows a first message: `first` sets a value (or is none), `stream` sends
// messages on every frame of [from, to).
struct StreamCase
{
    const char* name;
    std::function<void(VelmoraProcessor&)> setUp;
    std::vector<TimedMessage> first;
    std::function<juce::MidiMessage(int frame)> stream;
    int noteChannel = 1;
};

constexpr int kStreamFrom = 1000;
constexpr int kStreamTo = 21000;
constexpr int kStreamFrames = 30000;

void withInputChannelOne(VelmoraProcessor& p)
{
    expressiveSound(p);
    p.getEngine()->setMidiInputChannel(1);
}

void withMpeLowerZone(VelmoraProcessor& p)
{
    expressiveSound(p);
    p.getEngine()->setMidiInputChannel(17);
}

// Notes and the case's first messages, then, if asked, its stream.
Phrase streamPhrase(const StreamCase& c, bool withStream)
{
    const int memberChannel = c.noteChannel;
    Phrase phrase;
    phrase.push_back({ 301, juce::MidiMessage::noteOn(memberChannel, 40, 0.8f) });
    phrase.push_back({ 9001, juce::MidiMessage::noteOn(memberChannel, 47, 0.9f) });
    phrase.push_back({ 20011, juce::MidiMessage::noteOff(memberChannel, 40) });
    phrase.push_back({ 24003, juce::MidiMessage::noteOff(memberChannel, 47) });
    phrase.insert(phrase.end(), c.first.begin(), c.first.end());
    if (withStream)
        for (int f = kStreamFrom; f < kStreamTo; ++f)
            phrase.push_back({ f, c.stream(f) });
    sortByFrame(phrase);
    return phrase;
}

// Each case played without its stream and with it, at a buffer of a power of two and at one of
// 100 frames, handed to check(without, with).
void forEachStreamCase(const std::vector<StreamCase>& cases,
                       const std::function<void(const Render& without, const Render& with)>& check)
{
    for (const StreamCase& c : cases)
        for (const int block : { 256, 100 })
        {
            SCOPED_TRACE(testing::Message() << c.name << ", buffer " << block);
            const auto inBlocks = [block] { return block; };
            check(play(streamPhrase(c, false), kStreamFrames, inBlocks, block, c.setUp),
                  play(streamPhrase(c, true), kStreamFrames, inBlocks, block, c.setUp));
        }
}
} // namespace

// A controller no map assigns, messages the input channel refuses, a pedal held down through half
// values, and values repeated on every frame: the engine renders exactly the control blocks it
// renders without them, and the same sound.
TEST(ControllerStreams, MessagesThatChangeNothingRenderNoControlBlockOfTheirOwn)
{
    const std::vector<StreamCase> cases = {
        { "a controller no map assigns", expressiveSound, {}, [](int f) { return cc(1, 3, triangle(f, 127)); } },
        { "the learned cutoff on a channel the input refuses", withInputChannelOne, {},
          [](int f) { return cc(2, 74, triangle(f, 127)); } },
        { "a bend on a channel outside the MPE zone",
          expressiveSound,
          { { 10, cc(1, 101, 0) }, { 11, cc(1, 100, 6) }, { 12, cc(1, 6, 3) } }, // a lower zone of three members
          [](int f) { return bend(6, 2048 + 7 * triangle(f, 1000)); } },
        { "the pedal held down through half values", expressiveSound, { { 500, cc(1, 64, 127) } },
          [](int f) { return cc(1, 64, 64 + triangle(f, 63)); } },
        { "the same bend", expressiveSound, { { 500, bend(1, 11000) } }, [](int) { return bend(1, 11000); } },
        { "the same pressure", expressiveSound, { { 500, pressure(1, 90) } }, [](int) { return pressure(1, 90); } },
        { "the same wheel", expressiveSound, { { 500, cc(1, 1, 70) } }, [](int) { return cc(1, 1, 70); } },
        { "the same learned cutoff", expressiveSound, { { 500, cc(1, 74, 20) } }, [](int) { return cc(1, 74, 20); } },
    };
    forEachStreamCase(cases, [](const Render& without, const Render& with) {
        EXPECT_EQ(with.controlBlocks, without.controlBlocks);
        EXPECT_LT(largestDifferenceDb(with.left, without.left), kSameSoundDb);
    });
}

// A value that changes on every frame costs at most one control block per point of the engine's
// controller grid, whatever the kind, and wherever the host's blocks fall.
TEST(ControllerStreams, AContinuousStreamCostsAtMostOneControlBlockPerGridPoint)
{
    const std::vector<StreamCase> cases = {
        { "pitch bend", expressiveSound, {}, [](int f) { return bend(1, 2048 + 7 * triangle(f, 1000)); } },
        { "channel pressure", expressiveSound, {}, [](int f) { return pressure(1, triangle(f, 127)); } },
        { "a key's pressure", expressiveSound, {},
          [](int f) { return juce::MidiMessage::aftertouchChange(1, 40, triangle(f, 127)); } },
        { "the 14-bit mod wheel", expressiveSound, {},
          [](int f) { return f % 2 == 0 ? cc(1, 1, triangle(f / 2, 127)) : cc(1, 33, triangle(f, 127)); } },
        { "the learned cutoff", expressiveSound, {}, [](int f) { return cc(1, 74, triangle(f, 127)); } },
        { "an MPE member's bend, pressure and third dimension", withMpeLowerZone, {},
          [](int f) {
              return f % 3 == 0 ? bend(2, 2048 + 7 * triangle(f, 1000))
                                : f % 3 == 1 ? pressure(2, triangle(f, 127)) : cc(2, 74, triangle(f, 127));
          },
          2 },
    };
    const int grid = EventSchedule::gridFramesFor(float(kRate));
    const uint32_t gridPoints = uint32_t((kStreamTo - kStreamFrom) / grid + 1);
    forEachStreamCase(cases, [gridPoints](const Render& without, const Render& with) {
        EXPECT_LE(with.controlBlocks, without.controlBlocks + gridPoints);
        EXPECT_GT(largestDifferenceDb(with.left, without.left), -60.0) << "the stream is not heard";
    });
}


// 64 bends inside one 512-frame stretch, again and again, over a held note: each takes effect on
// the first point of the engine's controller grid at or after its frame (counted from the first
// frame rendered), and of the bends that share a point only the last is heard. The same bends
// moved to their points, only the last of each point kept, sound exactly the same.
TEST(ControllerStreams, BendsActOnTheNextPointOfTheEnginesGridAndOnlyTheLastOfAPointCounts)
{
    const int grid = EventSchedule::gridFramesFor(float(kRate));
    Phrase sent;
    Phrase onTheGrid;
    Phrase unbent;
    for (Phrase* phrase : { &sent, &onTheGrid, &unbent })
    {
        phrase->push_back({ 301, juce::MidiMessage::noteOn(1, 45, 0.9f) });
        phrase->push_back({ 27003, juce::MidiMessage::noteOff(1, 45) });
    }
    for (int burst = 1013; burst < 24000; burst += 2999)
        for (int k = 0; k < 64; ++k)
        {
            const int frame = burst + 8 * k + (k % 3);
            const juce::MidiMessage b = bend(1, 2048 + 190 * triangle(k + burst, 63));
            sent.push_back({ frame, b });
            const int point = (frame + grid - 1) / grid * grid;
            if (!onTheGrid.empty() && onTheGrid.back().frame == point && onTheGrid.back().message.isPitchWheel())
                onTheGrid.back().message = b;
            else
                onTheGrid.push_back({ point, b });
        }
    sortByFrame(sent);
    sortByFrame(onTheGrid);
    for (const BufferCase& b : { kBuffers[0], kBuffers[3], kBuffers[4], kBuffers[7] })
    {
        const Render heard = playAt(b, sent, kStreamFrames);
        EXPECT_LT(largestDifferenceDb(heard.left, playAt(b, onTheGrid, kStreamFrames).left), kSameSoundDb)
            << "buffer " << b.name;
        EXPECT_GT(largestDifferenceDb(heard.left, playAt(b, unbent, kStreamFrames).left), -40.0)
            << "the bends are not heard, buffer " << b.name;
    }
}

// An MPE controller sends a key's bend, pressure and third dimension on its member channel just
// before the note-on: the note starts with them, as it does when they were sent long before, and
// does not glide to them from the grid's next point.
TEST(ControllerStreams, AnMpeNoteStartsWithTheExpressionSentJustBeforeIt)
{
    const auto expression = [](int frame) {
        return Phrase { { frame, bend(3, 8192 + 1700) }, { frame, pressure(3, 100) }, { frame, cc(3, 74, 110) } };
    };
    const auto phrase = [&](int expressionFrame, int noteOn) {
        Phrase p = expression(expressionFrame);
        p.push_back({ noteOn, juce::MidiMessage::noteOn(3, 45, 0.9f) });
        p.push_back({ noteOn + 9000, juce::MidiMessage::noteOff(3, 45) });
        sortByFrame(p);
        return p;
    };
    const int grid = EventSchedule::gridFramesFor(float(kRate));
    for (const int noteOn : { 3 * grid + 5, 7 * grid + grid / 2, 11 * grid + grid - 1 })
        for (const BufferCase& b : { kBuffers[0], kBuffers[3], kBuffers[4], kBuffers[7] })
        {
            const auto played = [&](const Phrase& p) {
                const int size = b.size;
                return play(p, 16000, size > 0 ? std::function<int()>([size] { return size; }) : randomSizes(),
                            size > 0 ? size : 1024, withMpeLowerZone);
            };
            EXPECT_LT(largestDifferenceDb(played(phrase(noteOn - 1, noteOn)).left, played(phrase(10, noteOn)).left),
                      kSameSoundDb)
                << "note-on at " << noteOn << ", buffer " << b.name;
        }
}

// Random traffic of every kind, most of it repeating values or on a channel the input refuses,
// over held notes: a fresh instance's gate, asked about each message in order, calls some of them
// unheard. Played without those, the phrase sounds exactly as played with them.
TEST(ControllerStreams, MessagesTheGateCallsUnheardChangeNothing)
{
    const auto setUp = withInputChannelOne;
    std::mt19937 random(23);
    const auto pick = [&random](std::initializer_list<int> values) {
        return *(values.begin() + std::uniform_int_distribution<int>(0, int(values.size()) - 1)(random));
    };
    Phrase phrase;
    phrase.push_back({ 301, juce::MidiMessage::noteOn(1, 40, 0.8f) });
    phrase.push_back({ 9001, juce::MidiMessage::noteOn(1, 47, 0.9f) });
    phrase.push_back({ 20011, juce::MidiMessage::noteOff(1, 40) });
    phrase.push_back({ 24003, juce::MidiMessage::noteOff(1, 47) });
    for (int f = 400; f < 26000; f += std::uniform_int_distribution<int>(1, 13)(random))
    {
        const int channel = pick({ 1, 1, 1, 2 });
        switch (std::uniform_int_distribution<int>(0, 7)(random))
        {
        case 0: phrase.push_back({ f, cc(channel, 3, pick({ 5, 90 })) }); break;
        case 1: phrase.push_back({ f, cc(channel, 1, pick({ 20, 21 })) }); break;
        case 2: phrase.push_back({ f, cc(channel, 74, pick({ 30, 31 })) }); break;
        case 3: phrase.push_back({ f, cc(channel, 64, pick({ 0, 30, 100, 127 })) }); break;
        case 4: phrase.push_back({ f, bend(channel, pick({ 8192, 9000 })) }); break;
        case 5: phrase.push_back({ f, pressure(channel, pick({ 40, 41 })) }); break;
        default:
            phrase.push_back({ f, juce::MidiMessage::aftertouchChange(channel, pick({ 40, 47 }), pick({ 50, 51 })) });
            break;
        }
    }
    sortByFrame(phrase);

    auto asked = freshProcessor<VelmoraProcessor>(0);
    setUp(*asked);
    MidiEventGate& gate = asked->getEngine()->getMidiClient().eventGate();
    Phrase heard;
    for (const TimedMessage& m : phrase)
    {
        const juce::uint8* bytes = m.message.getRawData();
        const int size = m.message.getRawDataSize();
        if (gate.timingOf(bytes[0], bytes[1], size == 3 ? bytes[2] : 0) != EventTiming::unheard)
            heard.push_back(m);
    }
    ASSERT_LT(heard.size(), phrase.size() * 3 / 4) << "too few messages were found to change nothing";
    for (const int block : { 256, 100 })
        EXPECT_LT(largestDifferenceDb(play(phrase, kStreamFrames, [block] { return block; }, block, setUp).left,
                                      play(heard, kStreamFrames, [block] { return block; }, block, setUp).left),
                  kSameSoundDb)
            << "buffer " << block;
}
