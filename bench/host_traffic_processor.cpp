// An hour of a host's traffic with the built VST3 bundle, compressed in time: an audio thread
// renders blocks of changing sizes and plays notes and MIDI program changes, while the host's
// thread selects programs, automates parameters, saves states and runs its message loop. Prints
// how often and how long the audio thread waited inside a block (locks, condition variables,
// semaphores, sleeps; the hooks time each wait on the monotonic clock), the longest block, the
// real-time factor, and how many saved states were not one whole preset.
//
//   bench_host_traffic_processor [--minutes M] [--compress C]
// M minutes of traffic (default 60), played C times faster than real time (default 60).

#include "support/hosted_programs.h"
#include "tools/validator/realtime_watch.h"
#include "tools/vst3_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

using namespace velmora;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;
// An hour of a busy session: a host program selection a second, a MIDI program change every two
// seconds, ten automation moves a second, a note every half second.
constexpr double kSelectionsPerSecond = 1.0;
constexpr double kMidiProgramsPerSecond = 0.5;
constexpr double kAutomationPerSecond = 10.0;
constexpr double kNotesPerSecond = 2.0;

uint64_t nowNanos()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

struct AudioFigures
{
    uint64_t blocks = 0;
    uint64_t frames = 0;
    uint64_t blocksThatWaited = 0;
    uint64_t renderNanos = 0;
    uint64_t longestBlockNanos = 0;
    validate::RealtimeCounts counts;
};
} // namespace

int main(int argc, char** argv)
{
    double minutes = 60.0;
    double compress = 60.0;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--minutes") == 0)
            minutes = std::max(0.1, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--compress") == 0)
            compress = std::max(1.0, std::atof(argv[i + 1]));
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    tools::Vst3Host host(tools::builtVst3Bundle());
    auto plugin = host.create(kRate, kMaxBlock);
    if (plugin == nullptr)
    {
        std::fprintf(stderr, "host_traffic: %s\n", host.error().toRawUTF8());
        return 1;
    }
    plugin->setPlayConfigDetails(0, 2, kRate, kMaxBlock);
    plugin->prepareToPlay(kRate, kMaxBlock);

    // Forty continuous parameters of ours, found by the wrapper's ids (each id's hash, kept positive).
    std::map<juce::String, juce::String> ourIdOf;
    for (const auto& [id, value] : test::factoryPresetValues().front().values)
        ourIdOf[juce::String(static_cast<juce::uint32>(id.hashCode()) & 0x7fffffffu)] = id;
    std::vector<juce::AudioProcessorParameter*> automated;
    juce::StringArray automatedIds;
    for (auto* parameter : plugin->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            if (const auto found = ourIdOf.find(hosted->getParameterID());
                found != ourIdOf.end() && !parameter->isDiscrete() && automated.size() < 40)
            {
                automated.push_back(parameter);
                automatedIds.add(found->second);
            }

    const double sessionSeconds = minutes * 60.0;
    const auto totalFrames = static_cast<uint64_t>(sessionSeconds * kRate);
    std::atomic<bool> audioDone { false };
    std::atomic<uint64_t> framesRendered { 0 };
    AudioFigures audio;

    // The audio thread: paced at `compress` times real time, MIDI program changes and notes at
    // their rates of session time.
    std::thread audioThread([&] {
        juce::AudioBuffer<float> buffer(2, kMaxBlock);
        juce::Random random(1);
        const uint64_t start = nowNanos();
        const auto framesPerMidiProgram = static_cast<uint64_t>(kRate / kMidiProgramsPerSecond);
        const auto framesPerNote = static_cast<uint64_t>(kRate / kNotesPerSecond);
        uint64_t nextMidiProgram = framesPerMidiProgram / 2;
        uint64_t nextNote = 0;
        int heldNote = -1;
        while (audio.frames < totalFrames)
        {
            const int n = 1 + random.nextInt(kMaxBlock);
            juce::MidiBuffer midi;
            if (audio.frames >= nextMidiProgram)
            {
                midi.addEvent(juce::MidiMessage::programChange(1, random.nextInt(128)), 0);
                nextMidiProgram += framesPerMidiProgram;
            }
            if (audio.frames >= nextNote)
            {
                if (heldNote >= 0)
                    midi.addEvent(juce::MidiMessage::noteOff(1, heldNote), 0);
                heldNote = 28 + random.nextInt(24);
                midi.addEvent(juce::MidiMessage::noteOn(1, heldNote, 0.8f), 0);
                nextNote += framesPerNote;
            }
            buffer.setSize(2, n, false, false, true);
            validate::resetRealtimeCounts();
            const uint64_t before = nowNanos();
            validate::armRealtimeWatch();
            plugin->processBlock(buffer, midi);
            validate::disarmRealtimeWatch();
            const uint64_t took = nowNanos() - before;
            const validate::RealtimeCounts c = validate::realtimeCounts();
            audio.counts.add(c);
            if (c.anyBlocking())
                ++audio.blocksThatWaited;
            audio.renderNanos += took;
            audio.longestBlockNanos = std::max(audio.longestBlockNanos, took);
            ++audio.blocks;
            audio.frames += static_cast<uint64_t>(n);
            framesRendered.store(audio.frames, std::memory_order_relaxed);
            // Paced: the block's end in compressed session time.
            const auto due = start + static_cast<uint64_t>(static_cast<double>(audio.frames) / kRate / compress * 1.0e9);
            const uint64_t now = nowNanos();
            if (due > now)
                std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
        }
        audioDone.store(true);
    });

    // The host's thread: selections, automation and saves at their rates of session time, which
    // is the time the audio thread has rendered (a loaded machine slows both alike).
    juce::Random random(2);
    const uint64_t start = nowNanos();
    double nextSelection = 0.5;
    double nextAutomation = 0.0;
    int selections = 0;
    int automationMoves = 0;
    int statesSaved = 0;
    int mixedStates = 0;
    while (!audioDone.load())
    {
        const double sessionNow = static_cast<double>(framesRendered.load(std::memory_order_relaxed)) / kRate;
        if (sessionNow >= nextSelection)
        {
            plugin->setCurrentProgram(random.nextInt(plugin->getNumPrograms()));
            ++selections;
            nextSelection += 1.0 / kSelectionsPerSecond;
            if (selections % 10 == 0)
                if (const auto document = test::savedDocument(*plugin))
                {
                    // A MIDI program number may select a pack preset, which is not judged here.
                    const test::StateVerdict verdict = test::judgeState(*document, automatedIds);
                    statesSaved += verdict.known ? 1 : 0;
                    if (verdict.known && !verdict.whole())
                    {
                        ++mixedStates;
                        std::printf("  \"%s\" holds values not its own: %s\n", verdict.name.toRawUTF8(),
                                    verdict.foreign.joinIntoString("; ", 0, 4).toRawUTF8());
                    }
                }
        }
        while (sessionNow >= nextAutomation && !automated.empty())
        {
            automated[static_cast<size_t>(random.nextInt(static_cast<int>(automated.size())))]->setValueNotifyingHost(
                random.nextFloat());
            ++automationMoves;
            nextAutomation += 1.0 / kAutomationPerSecond;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    audioThread.join();
    plugin->releaseResources();

    const double seconds = static_cast<double>(audio.frames) / kRate;
    std::printf("host traffic: %.1f min of session in %.1f s (x%.0f), %llu blocks of 1-%d frames at %.0f Hz\n",
                seconds / 60.0, static_cast<double>(nowNanos() - start) * 1.0e-9, compress,
                static_cast<unsigned long long>(audio.blocks), kMaxBlock, kRate);
    std::printf("  host program selections %d, MIDI program changes %.0f, automation moves %d\n", selections,
                seconds * kMidiProgramsPerSecond, automationMoves);
    std::printf("  real-time factor of the blocks: %.1f; longest block %.2f ms\n",
                seconds / (static_cast<double>(audio.renderNanos) * 1.0e-9),
                static_cast<double>(audio.longestBlockNanos) * 1.0e-6);
    std::printf("  audio thread waits: %llu blocks waited; %llu lock waits (%.3f ms in all, longest %.3f ms), "
                "%llu condition waits, %llu semaphore waits, %llu sleeps; %llu lock acquisitions\n",
                static_cast<unsigned long long>(audio.blocksThatWaited),
                static_cast<unsigned long long>(audio.counts.contendedLocks),
                static_cast<double>(audio.counts.lockWaitNanos) * 1.0e-6,
                static_cast<double>(audio.counts.longestLockWaitNanos) * 1.0e-6,
                static_cast<unsigned long long>(audio.counts.conditionWaits),
                static_cast<unsigned long long>(audio.counts.semaphoreWaits),
                static_cast<unsigned long long>(audio.counts.sleeps),
                static_cast<unsigned long long>(audio.counts.lockAcquisitions));
    std::printf("  states saved named for a factory preset %d, not one whole preset %d\n", statesSaved, mixedStates);
    return 0;
}
