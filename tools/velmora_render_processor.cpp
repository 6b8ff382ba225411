// velmora-render: renders the instrument offline through its plug-in processor, as a host
// would (play head, host blocks, MIDI buffers, host parameters), to a WAV file, from the
// built-in 30-second phrase or a standard MIDI file, and prints the real-time factor. --bench
// prints a table of real-time factors and the memory one instance takes.

#include "platform/clock.h"
#include "platform/number_text.h"
#include "processor/factory_presets.h"
#include "processor/velmora_processor.h"
#include "tools/render_common.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::render;

namespace juce
{
// The message loop's single step (JUCE's own, used by its dispatch loops).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// A host transport that plays from the start at a fixed tempo.
class RenderPlayHead : public juce::AudioPlayHead
{
public:
    explicit RenderPlayHead(double rate) : sampleRate(rate) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeInSamples(position);
        info.setPpqPosition(static_cast<double>(position) / (sampleRate * 60.0 / bpm));
        info.setIsPlaying(true);
        return info;
    }

    double sampleRate;
    double bpm = 120.0;
    juce::int64 position = 0;
};

// Renders never read or change the user's settings: the processor gets a folder of its own.
class PrivateSettingsFolder
{
public:
    PrivateSettingsFolder()
    {
        char pattern[] = "/tmp/velmora-render-XXXXXX";
        if (const char* made = mkdtemp(pattern))
        {
            folder = juce::File(juce::String(made));
            setenv("XDG_CONFIG_HOME", made, 1);
        }
    }
    ~PrivateSettingsFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

private:
    juce::File folder;
};

// Builds a processor; quiet keeps the build's ready line off standard output.
std::unique_ptr<VelmoraProcessor> makeProcessor(bool quiet)
{
    const QuietStdout quietBuild(quiet);
    auto p = std::make_unique<VelmoraProcessor>();
    return p;
}

// The phrase's sound, set the way the editor and a state would set it: host parameters for
// everything the host sees, the graph's own settings for duophony and glide on legato.
void setUpPhrase(VelmoraProcessor& p)
{
    p.setCurrentProgram(kInitProgram); // every parameter at its default
    p.getGraph().setMonoPoly(true);
    p.setGraphOption(true);
    for (const PhraseSetting& s : kPhraseSettings)
        p.setParameterNow(s.id, s.value);
    p.setParameterNow("synth1LegatoMode", 1.0f);
    p.setParameterNow("synth2LegatoMode", 1.0f);
    p.setParameterNow("compEnabled", 1.0f);
    p.setParameterNow("synth2ChorusExpand", 0.0f);
    if (renderSound != nullptr)
        for (const PhraseSetting& s : renderSound->settings)
            p.setParameterNow(s.id, s.value);
    for (const PhraseRoute& r : kPhraseRoutes)
    {
        ModSlot slot;
        slot.source = int16_t(r.source);
        slot.destination = int16_t(r.destination);
        slot.amount = int16_t(std::lrint(r.amount * 10000.0f));
        slot.options = r.bipolar ? kModOptionOffset : 0;
        p.getModMatrix()->postSlot(kModCommandSetAndEnable, slot);
    }
}

// What the message thread does between two host blocks in a plug-in: posted calls, the learned
// parameters that MIDI controllers routed by the controller map changed, and program changes.
void runMessageThread(VelmoraProcessor& p)
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
    p.drainLearnedParameters();
    p.takePendingProgram();
}

// One "ID=VALUE" setting: a number in the parameter's range, or a text the parameter reads.
void setParameterFromText(VelmoraProcessor& p, const std::string& setting)
{
    const size_t equals = setting.find('=');
    const juce::String id = juce::String::fromUTF8(setting.substr(0, equals).c_str());
    const juce::String text = juce::String::fromUTF8(setting.substr(equals + 1).c_str()).trim();
    auto* parameter = p.getValueTreeState().getParameter(id);
    if (parameter == nullptr)
        throw std::runtime_error("no parameter \"" + id.toStdString() + "\"");
    const juce::NormalisableRange<float>& range = parameter->getNormalisableRange();
    float normalised = 0.0f;
    if (text.isNotEmpty() && text.containsOnly("+-.0123456789eE"))
    {
        const float plain = text.getFloatValue();
        if (!(plain >= range.start && plain <= range.end))
            throw std::runtime_error(id.toStdString() + " = " + text.toStdString() + " lies outside "
                                     + platform::fixedText(range.start) + " .. " + platform::fixedText(range.end));
        normalised = range.convertTo0to1(plain);
    }
    else
    {
        normalised = parameter->getValueForText(text);
    }
    parameter->setValueNotifyingHost(normalised);
    std::printf("%s = %s\n", id.toRawUTF8(), parameter->getCurrentValueAsText().toRawUTF8());
}

// Loads the chosen program or preset, then the parameter settings, as a user would.
void setUpSound(VelmoraProcessor& p, const SoundChoice& sound)
{
    if (sound.program >= 0)
    {
        if (sound.program >= p.getNumPrograms() || p.getFactoryPresetXml(sound.program) == nullptr)
            throw std::runtime_error("no factory program " + std::to_string(sound.program));
        p.setCurrentProgram(sound.program);
    }
    if (!sound.preset.empty())
    {
        PluginPresetManager& library = p.getPresetManager();
        const juce::String name = juce::String::fromUTF8(sound.preset.c_str());
        const int index = library.indexOfPresetNamed(name, false);
        const int filtered = index < 0 ? -1 : library.indexOfFilteredPreset(library.getPreset(index).key);
        if (filtered < 0 || !library.selectPreset(filtered))
            throw std::runtime_error("no preset named \"" + sound.preset + "\"");
    }
    for (const std::string& setting : sound.params)
        setParameterFromText(p, setting);
    runMessageThread(p);
    if (sound.program >= 0 || !sound.preset.empty())
        std::printf("sound: \"%s\"\n", p.getPresetManager().getCurrentPresetName().toRawUTF8());
}

// Renders `frames` in host blocks of `block`; each event goes into the block that holds its
// frame. With `phrase` the chorus switches to its expanded model half-way, as a host
// automating the parameter would. Only the processor's own work is timed.
Timing renderThrough(VelmoraProcessor& p, double rate, int block, int64_t frames, const std::vector<Event>& events,
                     bool phrase, std::vector<float>* out)
{
    RenderPlayHead head(rate);
    p.setPlayHead(&head);
    p.setPlayConfigDetails(0, 2, rate, block);
    p.prepareToPlay(rate, block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    if (out != nullptr)
        out->reserve(2 * size_t(frames));

    size_t next = 0;
    uint64_t busyNanos = 0;
    bool expanded = false;
    for (int64_t start = 0; start < frames; start += block)
    {
        const int n = int(std::min<int64_t>(block, frames - start));
        midi.clear();
        while (next < events.size())
        {
            const int64_t frame = int64_t(std::floor(events[next].seconds * rate));
            if (frame >= start + n)
                break;
            const Event& e = events[next++];
            midi.addEvent(e.bytes, e.length, int(std::max<int64_t>(frame - start, 0)));
        }
        if (phrase && !expanded && double(start) / rate >= kPhraseSeconds / 2.0)
        {
            p.setParameterNow("synth2ChorusExpand", 1.0f);
            expanded = true;
        }
        buffer.setSize(2, n, false, false, true);
        head.position = start;
        const uint64_t t0 = platform::monotonicNanos();
        p.processBlock(buffer, midi);
        busyNanos += platform::monotonicNanos() - t0;
        runMessageThread(p);
        if (out != nullptr)
            for (int i = 0; i < n; ++i)
            {
                out->push_back(buffer.getSample(0, i));
                out->push_back(buffer.getSample(1, i));
            }
    }
    p.releaseResources();
    p.setPlayHead(nullptr);
    return Timing { double(frames) / rate, double(busyNanos) * 1e-9 };
}

Timing timedRender(double rate, int block, bool phrase, std::vector<float>* out, const std::vector<Event>* midi,
                   double seconds, bool quiet, const SoundChoice& sound)
{
    auto p = makeProcessor(quiet);
    std::vector<Event> events;
    if (midi != nullptr)
        events = *midi;
    else if (phrase)
        events = phraseEvents();
    // The phrase's notes play the chosen sound; without a choice, the phrase's own sound.
    const bool builtInPhrase = phrase && midi == nullptr && !sound.any();
    if (builtInPhrase)
        setUpPhrase(*p);
    setUpSound(*p, sound);
    return renderThrough(*p, rate, block, int64_t(seconds * rate), events, builtInPhrase, out);
}

void runBench()
{
    std::printf("velmora-render benchmark (through the plug-in processor): %.0f s per run, one instance, one thread\n",
                kPhraseSeconds);
    printMemoryPerInstance("processor", sizeof(VelmoraProcessor), [](double rate) {
        auto p = makeProcessor(true);
        renderThrough(*p, rate, 256, int64_t(rate), {}, false, nullptr);
        return p;
    });
    printRealTimeTable(timedRender);
}
} // namespace

int main(int argc, char** argv)
{
    PrivateSettingsFolder settingsFolder;
    const juce::ScopedJuceInitialiser_GUI juce;
    return runCommandLine(argc, argv, timedRender, runBench, " through the plug-in processor", true);
}
