/*
 * Builds the looping audition phrase and deals it out block by block, and passes value blocks
 * between threads without locks. A built phrase is installed with its loop length, then each
 * window advances a shared read position that returns to zero at the loop's end. On the value
 * side, a replaced block waits in a garbage list until a later publish finds it no longer
 * announced by the reader.
 */
#include "processor/preview_phrase.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora
{
namespace
{
constexpr int kPhraseKeys[8] = { 36, 43, 48, 55, 55, 48, 43, 36 };
constexpr double kNoteMilliseconds = 500.0;
constexpr double kGapSeconds = 0.2;
constexpr double kTailSeconds = 0.25;
constexpr int kAllNotesOff = 123;
constexpr int kModWheel = 1;
// Far above any audio rate; keeps every phrase position inside an int.
constexpr double kMaxPhraseRate = 1.0e6;

juce::uint8 velocityFor(float gain)
{
    return static_cast<juce::uint8>(std::clamp(static_cast<int>(std::lround(gain * 127.0f)), 0, 127));
}
} // namespace

juce::MidiBuffer PreviewPhrase::build(double rate)
{
    juce::MidiBuffer phrase;
    // Written as a negated range test so that NaN is rejected too.
    if (!(rate > 0.0 && rate <= kMaxPhraseRate))
        return phrase;

    const int noteLength = static_cast<int>(kNoteMilliseconds * 0.001 * rate);
    const int gap = static_cast<int>(rate * kGapSeconds);
    const int modulated = static_cast<int>(0.7 * 127.0);
    const juce::uint8 soft = velocityFor(0.25f);
    const juce::uint8 hard = velocityFor(1.0f);

    phrase.addEvent(juce::MidiMessage::controllerEvent(1, kAllNotesOff, 0), 0);
    int t = 0;
    for (int i = 0; i < 8; ++i)
    {
        // Notes 0, 1, 4 and 5 play with the wheel at 0, the others at 88 (0.7 * 127, truncated).
        const int wheel = (i % 4) < 2 ? 0 : modulated;
        phrase.addEvent(juce::MidiMessage::controllerEvent(1, kModWheel, wheel), t);
        phrase.addEvent(juce::MidiMessage::noteOn(1, kPhraseKeys[i], (i % 2) == 0 ? soft : hard), t);
        phrase.addEvent(juce::MidiMessage::noteOff(1, kPhraseKeys[i], static_cast<juce::uint8>(0)), t + noteLength);
        t += noteLength + (i < 7 ? gap : 0);
    }
    phrase.addEvent(juce::MidiMessage::controllerEvent(1, kAllNotesOff, 0), t);
    return phrase;
}

void PreviewPhrase::setPhrase(double rate, juce::MidiBuffer& newEvents)
{
    sampleRate = static_cast<float>(rate);
    readPosition.store(0);
    events.clear();
    // The list was just cleared, so the swap hands the caller an empty buffer.
    events.swapWith(newEvents);
    // The loop runs a quarter second past the last event: at 44100 that is 238140 + 11025 = 249165
    // samples.
    const double last = events.isEmpty() ? 0.0 : static_cast<double>(events.getLastEventTime());
    const double length = std::isfinite(rate) ? rate * kTailSeconds + last : 0.0;
    loopLength = length > 0.0 ? static_cast<int>(std::min(length, static_cast<double>(std::numeric_limits<int>::max())))
                              : 0;
}

void PreviewPhrase::rebuild(double rate)
{
    juce::MidiBuffer phrase = build(rate);
    setPhrase(rate, phrase);
}

PreviewPhrase::Window PreviewPhrase::takeWindow(int samples)
{
    Window window;
    window.events = &events;
    const int p = readPosition.load();
    // A window stops at the loop's end instead of wrapping: at position 249000 of 249165, a
    // 512-sample block gets 165, and the next call starts at 0.
    const int k = std::min(loopLength - p, samples);
    if (k > 0)
    {
        window.start = p;
        window.length = k;
        readPosition.fetch_add(k);
    }
    if (readPosition.load() >= loopLength)
        readPosition.store(0);
    return window;
}

PreviewValueExchange::~PreviewValueExchange()
{
    // Ignores the announcement, so the reader must have stopped by now.
    delete published.exchange(nullptr);
    for (PreviewValueBlock* block : garbage)
        delete block;
}

void PreviewValueExchange::publish(std::unique_ptr<PreviewValueBlock> block)
{
    if (PreviewValueBlock* old = published.exchange(block.release()))
        garbage.push_back(old);
    collectGarbage();
}

void PreviewValueExchange::collectGarbage()
{
    const PreviewValueBlock* announced = inUse.load();
    // Walks backwards so that erasing shifts only entries already checked.
    for (size_t i = garbage.size(); i-- > 0;)
    {
        if (garbage[i] == announced)
            continue;
        delete garbage[i];
        garbage.erase(garbage.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

const PreviewValueBlock* PreviewValueExchange::acquire()
{
    PreviewValueBlock* block = published.load();
    for (;;)
    {
        inUse.store(block);
        // The block may have been replaced and freed before the announcement was visible; only if
        // it is still published now will later collections see it announced and keep it.
        PreviewValueBlock* again = published.load();
        if (again == block)
            return block;
        block = again;
    }
}
} // namespace velmora
