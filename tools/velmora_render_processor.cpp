// velmora-render: renders the instrument offline through its plug-in processor, as a host
// would (play head, host blocks, MIDI buffers, host parameters), to a WAV file, from the
// built-in 30-second phrase or a standard MIDI file, and prints the real-time factor. --bench
// prints a table of real-time factors and the memory one instance takes. MIDI files are read
// and WAV files written by the framework (RF64 past 4 GiB).

#include "platform/clock.h"
#include "platform/number_text.h"
#include "processor/factory_presets.h"
#include "processor/velmora_processor.h"
#include "tools/processor_session.h"
#include "tools/render_common.h"
#include "tools/vst3_host.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::render;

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
    velmora::tools::dispatchPendingMessages();
    p.drainLearnedParameters();
    p.takePendingProgram();
}

// A switch's settings (an integer or on/off parameter): each value with the text the host shows
// for it. Empty for a continuous parameter.
struct SwitchSetting
{
    int value;
    juce::String text;
};

std::vector<SwitchSetting> switchSettings(juce::RangedAudioParameter& parameter)
{
    std::vector<SwitchSetting> settings;
    const bool integer = dynamic_cast<juce::AudioParameterInt*>(&parameter) != nullptr;
    const bool onOff = dynamic_cast<juce::AudioParameterBool*>(&parameter) != nullptr;
    const bool choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter) != nullptr;
    if (!integer && !onOff && !choice)
        return settings;
    const juce::NormalisableRange<float>& range = parameter.getNormalisableRange();
    for (int v = int(std::ceil(range.start)); v <= int(std::floor(range.end)); ++v)
        settings.push_back({ v, parameter.getText(range.convertTo0to1(float(v)), 0) });
    return settings;
}

// The value a switch takes for a text: one of its texts as the host shows it (letter case aside
// when that leaves one), then its number. Throws with the list of texts for anything else.
float switchValueForText(const juce::String& id, const std::vector<SwitchSetting>& settings,
                         const juce::String& text)
{
    for (const SwitchSetting& s : settings)
        if (s.text == text)
            return float(s.value);
    const SwitchSetting* caseless = nullptr;
    int caselessMatches = 0;
    for (const SwitchSetting& s : settings)
        if (s.text.equalsIgnoreCase(text))
        {
            caseless = &s;
            ++caselessMatches;
        }
    if (caselessMatches == 1)
        return float(caseless->value);
    if (const auto number = cli::parseInteger(text.toStdString()))
        for (const SwitchSetting& s : settings)
            if (s.value == *number)
                return float(s.value);
    juce::StringArray texts;
    for (const SwitchSetting& s : settings)
        texts.add("\"" + s.text + "\"");
    throw SoundChoiceError(id.toStdString() + " takes one of " + texts.joinIntoString(", ").toStdString()
                             + " (or its number, " + std::to_string(settings.front().value) + " to "
                             + std::to_string(settings.back().value) + "), not \"" + text.toStdString() + "\"");
}

// One "ID=VALUE" setting: a switch takes one of its texts or its number; any other parameter a
// number in its range or a text it reads ("800 Hz").
void setParameterFromText(VelmoraProcessor& p, const std::string& setting)
{
    const size_t equals = setting.find('=');
    const juce::String id = juce::String::fromUTF8(setting.substr(0, equals).c_str());
    const juce::String text = juce::String::fromUTF8(setting.substr(equals + 1).c_str()).trim();
    auto* parameter = p.getValueTreeState().getParameter(id);
    if (parameter == nullptr)
        throw SoundChoiceError("no parameter \"" + id.toStdString() + "\"");
    const juce::NormalisableRange<float>& range = parameter->getNormalisableRange();
    float normalised = 0.0f;
    const std::vector<SwitchSetting> settings = switchSettings(*parameter);
    if (!settings.empty())
    {
        normalised = range.convertTo0to1(switchValueForText(id, settings, text));
    }
    else if (const auto plain = cli::parseNumber(text.toStdString()))
    {
        if (!(*plain >= range.start && *plain <= range.end))
            throw SoundChoiceError(id.toStdString() + " = " + text.toStdString() + " lies outside "
                                   + juce::String(range.start).toStdString() + " .. "
                                   + juce::String(range.end).toStdString()
                                   + " (a bare number is the parameter's own value; for what it shows give its text, such as \""
                                   + parameter->getCurrentValueAsText().toStdString() + "\")");
        normalised = range.convertTo0to1(float(*plain));
    }
    else
    {
        // A text the parameter cannot read leaves it at its current value, whatever that is:
        // read from two different values, such a text gives two results.
        const float current = parameter->getValue();
        parameter->setValue(0.0f);
        normalised = parameter->getValueForText(text);
        parameter->setValue(1.0f);
        const bool read = parameter->getValueForText(text) == normalised;
        parameter->setValue(current);
        if (!read)
            throw SoundChoiceError(id.toStdString() + " cannot read \"" + text.toStdString() + "\": give a number from "
                                   + juce::String(range.start).toStdString() + " to "
                                   + juce::String(range.end).toStdString() + " or a text as it shows, such as \""
                                   + parameter->getText(current, 0).toStdString() + "\"");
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
            throw SoundChoiceError("no factory program " + std::to_string(sound.program));
        p.setCurrentProgram(sound.program);
    }
    if (!sound.preset.empty())
    {
        PluginPresetManager& library = p.getPresetManager();
        const juce::String name = juce::String::fromUTF8(sound.preset.c_str());
        const int index = library.indexOfPresetNamed(name, false);
        const int filtered = index < 0 ? -1 : library.indexOfFilteredPreset(library.getPreset(index).key);
        if (filtered < 0 || !library.selectPreset(filtered))
            throw SoundChoiceError("no preset named \"" + sound.preset + "\"");
    }
    for (const std::string& setting : sound.params)
        setParameterFromText(p, setting);
    runMessageThread(p);
    if (sound.program >= 0 || !sound.preset.empty())
        std::printf("sound: \"%s\"\n", p.getPresetManager().getCurrentPresetName().toRawUTF8());
}

// Renders `frames` in host blocks of `block` through `p` (the processor, or a hosted instance of
// the bundle), prepared here; each event goes into the block that holds its frame. With `phrase`
// the chorus switches to its expanded model half-way (expandChorus), as a host automating the
// parameter would. betweenBlocks is the message thread's work between two host blocks. Only the
// processor's own work is timed.
Timing renderThrough(juce::AudioProcessor& p, double rate, int block, int64_t frames, const std::vector<Event>& events,
                     bool phrase, AudioSink* out, const std::function<void()>& expandChorus,
                     const std::function<void()>& betweenBlocks)
{
    RenderPlayHead head(rate);
    p.setPlayHead(&head);
    p.prepareToPlay(rate, block);
    juce::AudioBuffer<float> buffer(std::max({ 2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels() }), block);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);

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
            expandChorus();
            expanded = true;
        }
        buffer.setSize(buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        head.position = start;
        const uint64_t t0 = platform::monotonicNanos();
        p.processBlock(buffer, midi);
        busyNanos += platform::monotonicNanos() - t0;
        betweenBlocks();
        if (out != nullptr)
            out->write(buffer.getReadPointer(0), buffer.getReadPointer(1), n);
    }
    p.releaseResources();
    p.setPlayHead(nullptr);
    return Timing { double(frames) / rate, double(busyNanos) * 1e-9 };
}

// The built bundle, scanned once per run as a host scans it.
velmora::tools::Vst3Host& bundleHost()
{
    static velmora::tools::Vst3Host host = [] {
        const QuietStdout quiet(true); // the scan's instance prints its ready line
        return velmora::tools::Vst3Host(velmora::tools::builtVst3Bundle());
    }();
    return host;
}

// A hosted instance of the bundle playing what `p` plays: p's state, with its modulation routings
// carried out first, handed to the instance as a host restores a project.
std::unique_ptr<juce::AudioPluginInstance> hostedCopyOf(VelmoraProcessor& p, double rate, int block, bool quiet)
{
    velmora::tools::Vst3Host& host = bundleHost();
    std::unique_ptr<juce::AudioPluginInstance> hosted;
    {
        const QuietStdout quietBuild(quiet);
        hosted = host.create(rate, block);
    }
    if (hosted == nullptr)
        throw std::runtime_error(host.error().toStdString());
    p.getModMatrix()->applyCommands();
    runMessageThread(p);
    juce::MemoryBlock state;
    p.getStateInformation(state);
    // The framework's host keeps a VST3 instance's state as its component's stream in base64.
    juce::XmlElement hostState("VST3PluginState");
    hostState.createNewChildElement("IComponent")->addTextElement(state.toBase64Encoding());
    juce::MemoryBlock hostData;
    juce::AudioProcessor::copyXmlToBinary(hostState, hostData);
    hosted->setStateInformation(hostData.getData(), int(hostData.getSize()));
    velmora::tools::dispatchPendingMessages();
    return hosted;
}

// The hosted instance's parameter that is the processor's parameter `id` (the wrapper keeps the
// processor's order), or null.
juce::AudioProcessorParameter* hostedParameter(juce::AudioPluginInstance& hosted, VelmoraProcessor& p, const char* id)
{
    const juce::Array<juce::AudioProcessorParameter*>& own = p.getParameters();
    const juce::Array<juce::AudioProcessorParameter*>& theirs = hosted.getParameters();
    for (int i = 0; i < own.size() && i < theirs.size(); ++i)
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(own[i]); withId != nullptr && withId->paramID == id)
            return theirs[i]->getName(100) == own[i]->getName(100) ? theirs[i] : nullptr;
    return nullptr;
}

Timing timedRender(double rate, int block, bool phrase, AudioSink* out, const std::vector<Event>* midi,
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
    const int64_t frames = int64_t(seconds * rate);
    if (!renderThroughVst3)
    {
        p->setPlayConfigDetails(0, 2, rate, block);
        return renderThrough(
            *p, rate, block, frames, events, builtInPhrase, out, [&p] { p->setParameterNow("synth2ChorusExpand", 1.0f); },
            [&p] { runMessageThread(*p); });
    }
    const std::unique_ptr<juce::AudioPluginInstance> hosted = hostedCopyOf(*p, rate, block, quiet);
    juce::AudioProcessorParameter* expand = hostedParameter(*hosted, *p, "synth2ChorusExpand");
    if (expand == nullptr && builtInPhrase)
        throw std::runtime_error("the hosted instance has no synth2ChorusExpand parameter");
    return renderThrough(
        *hosted, rate, block, frames, events, builtInPhrase, out, [expand] { expand->setValue(1.0f); },
        [] { velmora::tools::dispatchPendingMessages(); });
}

// ---------------------------------------------------------------- files

// A standard MIDI file through the framework's reader: every track's channel messages, merged in
// time order, with the file's tempo map applied.
bool readMidiFile(const std::string& path, std::vector<Event>& out, std::string& error)
{
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
    juce::FileInputStream in(file);
    if (!in.openedOk() || file.isDirectory())
    {
        error = "cannot open " + path;
        return false;
    }
    juce::MidiFile midi;
    int format = 0;
    if (!midi.readFrom(in, true, &format))
    {
        error = path + " is not a standard MIDI file";
        return false;
    }
    if (format > 1)
    {
        error = path + ": unsupported MIDI file format " + std::to_string(format);
        return false;
    }
    midi.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence merged;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        merged.addSequence(*midi.getTrack(t), 0.0);
    merged.sort();
    for (const auto* holder : merged)
    {
        const juce::MidiMessage& m = holder->message;
        const int size = m.getRawDataSize();
        if (m.isMetaEvent() || m.isSysEx() || size < 2 || size > 3 || m.getRawData()[0] < 0x80
            || m.getRawData()[0] >= 0xF0)
            continue;
        const uint8_t* bytes = m.getRawData();
        out.push_back(channelEvent(m.getTimeStamp(), bytes[0], bytes[1], size == 3 ? bytes[2] : 0));
    }
    return true;
}

// A stereo WAV through the framework's writer, into a temporary file that replaces the target
// once the render has finished (a target that is no regular file, such as /dev/null, is
// written in place). Past 4 GiB the writer switches to RF64.
class WavSink : public AudioSink
{
public:
    static std::unique_ptr<AudioSink> open(const std::string& path, double rate, bool asFloat, int64_t,
                                           std::string& error)
    {
        auto sink = std::unique_ptr<WavSink>(new WavSink(path, asFloat));
        std::unique_ptr<juce::OutputStream> stream;
        if (sink->inPlace)
        {
            auto out = std::make_unique<juce::FileOutputStream>(sink->target);
            if (out->openedOk())
                stream = std::move(out);
        }
        else
        {
            sink->temporary = std::make_unique<juce::TemporaryFile>(sink->target);
            auto out = std::make_unique<juce::FileOutputStream>(sink->temporary->getFile());
            if (out->openedOk())
                stream = std::move(out);
        }
        if (stream != nullptr)
        {
            // The writer owns the stream once it exists.
            juce::WavAudioFormat wav;
            sink->writer.reset(wav.createWriterFor(stream.get(), rate, 2, asFloat ? 32 : 16, {}, 0));
            if (sink->writer != nullptr)
                stream.release();
        }
        if (sink->writer == nullptr)
        {
            error = "cannot write " + path;
            return nullptr;
        }
        return sink;
    }

    void write(const float* left, const float* right, int frames) override
    {
        // Samples a WAV cannot hold (NaN, infinities) are written as silence; 16-bit samples are
        // rounded to the nearest step, as the engine-only renderer writes them (the framework's
        // own conversion truncates).
        bool written = false;
        if (asFloat)
        {
            if (floatBlock.getNumSamples() < frames)
                floatBlock.setSize(2, frames, false, false, true);
            for (int i = 0; i < frames; ++i)
            {
                floatBlock.setSample(0, i, std::isfinite(left[i]) ? left[i] : 0.0f);
                floatBlock.setSample(1, i, std::isfinite(right[i]) ? right[i] : 0.0f);
            }
            written = writer->writeFromAudioSampleBuffer(floatBlock, 0, frames);
        }
        else
        {
            for (auto& channel : pcmBlock)
                channel.resize(size_t(frames));
            for (int i = 0; i < frames; ++i)
            {
                pcmBlock[0][size_t(i)] = toPcm(left[i]);
                pcmBlock[1][size_t(i)] = toPcm(right[i]);
            }
            const int* channels[] = { pcmBlock[0].data(), pcmBlock[1].data(), nullptr };
            written = writer->write(channels, frames);
        }
        if (!written)
            throw std::runtime_error("cannot write " + target.getFullPathName().toStdString() + " (is the disk full?)");
    }

    void finish() override
    {
        // A device such as /dev/null cannot go back to the header; a file must.
        const bool flushed = writer->flush() || inPlace;
        writer.reset(); // writes the final header and closes the file
        if (!flushed || (temporary != nullptr && !temporary->overwriteTargetFileWithTemporary()))
            throw std::runtime_error("cannot write " + target.getFullPathName().toStdString());
    }

private:
    WavSink(const std::string& path, bool useFloat)
        : target(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()))),
          inPlace(writesInPlace(path)), asFloat(useFloat)
    {
    }

    // A 16-bit step as the framework's integer writer takes it: in the top bits of 32.
    static int toPcm(float x)
    {
        const float clamped = std::isfinite(x) ? juce::jlimit(-1.0f, 1.0f, x) : 0.0f;
        return int(std::lrint(clamped * 32767.0f)) * 65536;
    }

    juce::File target;
    bool inPlace;
    bool asFloat;
    std::unique_ptr<juce::TemporaryFile> temporary; // deletes its file unless it replaced the target
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::AudioBuffer<float> floatBlock;
    std::vector<int> pcmBlock[2];
};

std::unique_ptr<AudioSink> openWavFile(const std::string& path, double rate, bool asFloat, int64_t frames,
                                       std::string& error)
{
    return WavSink::open(path, rate, asFloat, frames, error);
}

void runBench()
{
    std::printf("%s benchmark (through the plug-in processor): %.0f s per run, one instance, one thread\n",
                cli::programName().c_str(), kPhraseSeconds);
    // What a host sees: instances of the built bundle, through the framework's VST3 hosting.
    printMemoryPerInstance("VST3, through a host", [](double rate) {
        auto p = makeProcessor(true);
        auto hosted = hostedCopyOf(*p, rate, 256, true);
        renderThrough(*hosted, rate, 256, int64_t(rate), phraseEvents(), false, nullptr, [] {},
                      [] { velmora::tools::dispatchPendingMessages(); });
        return hosted;
    });
    printRealTimeTable(timedRender);
    renderThroughVst3 = true;
    const Timing vst3 = timedRender(48000.0, 256, true, nullptr, nullptr, kPhraseSeconds, true, {});
    std::printf("\nphrase through the VST3 bundle in a host, 48000 Hz, blocks of 256: %.1fx real time\n", vst3.factor());
}
} // namespace

int main(int argc, char** argv)
{
    const velmora::tools::PrivateSettingsFolder settingsFolder("velmora-render");
    const juce::ScopedJuceInitialiser_GUI juce;
    const RenderTool tool {
        "velmora-render",
        "renders the instrument through its plug-in processor, as a host would, to a WAV file, from a\n"
        "built-in 30-second phrase or a standard MIDI file, with any factory program, preset or parameter\n"
        "values, and prints how much faster than real time it ran",
        " through the plug-in processor",
        true,
        timedRender,
        runBench,
        readMidiFile,
        openWavFile,
    };
    try
    {
        return runCommandLine(argc, argv, tool);
    }
    catch (const std::exception& error)
    {
        cli::complain("%s", error.what());
        return cli::kRunFailed;
    }
}
