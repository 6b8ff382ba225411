#pragma once
// What an audition plays and reads instead of the host: a looping eight-note phrase in place of
// the host's MIDI, and an immutable block of parameter values in place of the host parameters.

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace velmora
{
class PreviewPhrase
{
public:
    static constexpr float kDefaultSampleRate = 44100.0f;

    // The events of one host block: those of `events` at positions start .. start + length - 1,
    // each to be delivered at its position minus start. Empty when length is 0.
    struct Window
    {
        const juce::MidiBuffer* events = nullptr;
        int start = 0;
        int length = 0;
    };

    // The phrase at sample rate R; empty for a rate that is not a positive, usable rate.
    static juce::MidiBuffer build(double sampleRate);

    // Takes over the buffer's events (the buffer is left empty) and restarts the phrase. Not
    // while the audio thread plays it (the host never prepares and processes at once).
    void setPhrase(double sampleRate, juce::MidiBuffer& newEvents);
    void rebuild(double sampleRate);

    // Audio thread, once per block while an audition runs. Never allocates: the window refers
    // to the stored events.
    Window takeWindow(int samples);
    void restart() { readPosition.store(0); }

    const juce::MidiBuffer& getEvents() const { return events; }
    int getReadPosition() const { return readPosition.load(); }
    int getLoopLength() const { return loopLength; }
    float getSampleRate() const { return sampleRate; }

private:
    juce::MidiBuffer events;
    std::atomic<int> readPosition { 0 };
    int loopLength = 0;
    float sampleRate = kDefaultSampleRate;
};

// One audition's parameter values in the audio thread's poll order; never changed once
// published.
struct PreviewValueBlock
{
    std::vector<float> values;
};

// Hands value blocks from the message thread to the audio thread without locks or waits. The
// audio thread announces the block it reads (a hazard pointer, checked again after announcing);
// the publishing side frees a replaced block only once it is no longer announced, so a block the
// audio thread may still read is never freed.
class PreviewValueExchange
{
public:
    PreviewValueExchange() = default;
    ~PreviewValueExchange();
    PreviewValueExchange(const PreviewValueExchange&) = delete;
    PreviewValueExchange& operator=(const PreviewValueExchange&) = delete;

    // Publishing side (one thread at a time): the new block replaces the published one.
    void publish(std::unique_ptr<PreviewValueBlock> block);
    // Audio thread: the published block, announced until the next call.
    const PreviewValueBlock* acquire();

private:
    void collectGarbage();

    std::atomic<PreviewValueBlock*> published { nullptr };
    std::atomic<PreviewValueBlock*> inUse { nullptr };
    std::vector<PreviewValueBlock*> garbage; // publishing side
};
} // namespace velmora
