// velmora-render: renders the instrument offline through its plug-in processor, as a host
// would (play head, host blocks, MIDI buffers, host parameters), to a WAV file, from the
// built-in 30-second phrase or a standard MIDI file, and prints the real-time factor. --bench
// prints a table of real-time factors and the memory one instance takes. WAV files are written by
// the framework's writer (RF64 past 4 GiB) into a checked output file.

#include "platform/clock.h"
#include "platform/number_text.h"
#include "platform/output_file.h"
#include "presets/preset_files.h"
#include "presets/preset_record.h"
#include "presets/store_manager.h"
#include "presets/user_preset_scan.h"
#include "common/string_fold.h"
#include "processor/factory_presets.h"
#include "processor/parameter_layout.h"
#include "processor/velmora_processor.h"
#include "tools/processor_session.h"
#include "tools/render_common.h"
#include "tools/vst3_host.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <optional>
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

// The mark of a parameter's plain value on the command line ("raw:0.3"): a value without it is
// always a text as the parameter shows it.
constexpr const char* kRawPrefix = "raw:";

// A switch's settings (a step, choice or on/off parameter): each value with the text the host
// shows for it. Empty for a continuous parameter.
struct SwitchSetting
{
    int value;
    juce::String text;
};

std::vector<SwitchSetting> switchSettings(juce::RangedAudioParameter& parameter)
{
    std::vector<SwitchSetting> settings;
    if (!takesSwitchTexts(parameter))
        return settings;
    const juce::NormalisableRange<float>& range = parameter.getNormalisableRange();
    for (int v = int(std::ceil(range.start)); v <= int(std::floor(range.end)); ++v)
        settings.push_back({ v, parameter.getText(range.convertTo0to1(float(v)), 0) });
    return settings;
}

// The value a switch takes for a text, read as a host reads it (one of its texts, a keyword of
// its own or the start of one text, letter case and surrounding blanks aside). Throws with the
// list of texts for anything else, where a host would keep the value it had.
float switchValueForText(const juce::String& id, juce::RangedAudioParameter& parameter,
                         const std::vector<SwitchSetting>& settings, const juce::String& text)
{
    if (const std::optional<float> named = velmora::switchValueForText(parameter, text))
        return *named;
    juce::StringArray texts;
    for (const SwitchSetting& s : settings)
        texts.add("\"" + s.text + "\"");
    throw SoundChoiceError(id.toStdString() + " takes one of " + texts.joinIntoString(", ").toStdString()
                           + " (or its position, " + kRawPrefix + std::to_string(settings.front().value) + " to "
                           + kRawPrefix + std::to_string(settings.back().value) + "), not \"" + text.toStdString()
                           + "\"");
}

// "A .. B" of a parameter's range, as numbers.
std::string rangeText(const juce::NormalisableRange<float>& range)
{
    return juce::String(range.start).toStdString() + " .. " + juce::String(range.end).toStdString();
}

// A "raw:NUMBER" value: the parameter's plain value in its own range (a switch's position).
float rawValue(const juce::String& id, juce::RangedAudioParameter& parameter, bool isSwitch, const juce::String& raw)
{
    const juce::NormalisableRange<float>& range = parameter.getNormalisableRange();
    const std::optional<double> plain = cli::parseNumber(raw.toStdString());
    if (!plain || !(*plain >= range.start && *plain <= range.end) || (isSwitch && *plain != std::floor(*plain)))
        throw SoundChoiceError(id.toStdString() + (isSwitch ? "'s position is a whole" : "'s plain value is a")
                               + " number from " + rangeText(range) + ", not \"" + kRawPrefix + raw.toStdString()
                               + "\"");
    return range.convertTo0to1(float(*plain));
}

// A text as the parameter shows it or as a host reads it when typed into the parameter's field
// ("800 Hz", "1.5 kHz", "5.55"). Refused: a text the parameter cannot read, and one it reads as a
// value outside its range (which a host would quietly limit: "0.3" is 0.3 Hz for a cutoff).
float shownValue(const juce::String& id, juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const juce::NormalisableRange<float>& range = parameter.getNormalisableRange();
    // A text the parameter cannot read leaves it at its current value, whatever that is: read
    // from two different values, such a text gives two results.
    const float current = parameter.getValue();
    parameter.setValue(0.0f);
    const float normalised = parameter.getValueForText(text);
    parameter.setValue(1.0f);
    const bool read = parameter.getValueForText(text) == normalised;
    parameter.setValue(current);
    const std::string shownRange = "\"" + parameter.getText(0.0f, 0).toStdString() + "\" to \""
                                   + parameter.getText(1.0f, 0).toStdString() + "\"";
    const std::string rawHint = " (for the plain value in " + rangeText(range) + " write " + kRawPrefix + "NUMBER)";
    if (!read)
    {
        // Whatever the unit, a number is there or not, its comma and spaces are clear or not, it is
        // finite or not; with those in order, a text that some unit reads has the unit or prefix
        // the parameter refused, and any other has something after its number.
        using Problem = platform::TypedNumber::Problem;
        using Unit = platform::TextUnit;
        const std::string typed = text.toStdString();
        Problem problem = platform::readTypedNumber(typed, Unit::none).problem;
        if (problem == Problem::none || problem == Problem::trailingText || problem == Problem::unitPrefix)
        {
            bool someUnitReads = problem == Problem::none;
            for (const Unit unit : { Unit::hertz, Unit::seconds, Unit::decibels, Unit::percent, Unit::ratio })
            {
                const Problem asUnit = platform::readTypedNumber(typed, unit).problem;
                if (asUnit == Problem::notFinite)
                {
                    problem = asUnit;
                    break;
                }
                someUnitReads = someUnitReads || asUnit == Problem::none || asUnit == Problem::unitPrefix;
            }
            if (problem != Problem::notFinite && someUnitReads)
                problem = Problem::unitPrefix;
        }
        const std::string why = std::string(": ") + platform::describe(problem);
        throw SoundChoiceError(id.toStdString() + " cannot read \"" + text.toStdString() + "\"" + why
                               + "; give a text as it shows, from " + shownRange + rawHint);
    }
    if (parameter.getText(normalised, 0) != text)
        if (const std::optional<double> unlimited = typedValueBeforeLimits(parameter, text))
        {
            const double slack = 1e-4 * (double(range.end) - double(range.start));
            if (*unlimited < double(range.start) - slack || *unlimited > double(range.end) + slack)
                throw SoundChoiceError(id.toStdString() + " = " + text.toStdString() + " lies outside " + shownRange
                                       + rawHint);
        }
    return normalised;
}

// One "ID=VALUE" setting. VALUE is what the parameter shows, read as a host reads a text typed
// into the parameter's field: a switch one of its texts, any other parameter its text or a number
// in its own unit ("800 Hz", "1.5 kHz", "5.55"). "raw:NUMBER" is the parameter's plain value in
// its own range, for a switch its position: the two forms never meet.
void setParameterFromText(VelmoraProcessor& p, const std::string& setting)
{
    const size_t equals = setting.find('=');
    const juce::String id = juce::String::fromUTF8(setting.substr(0, equals).c_str());
    const juce::String text = juce::String::fromUTF8(setting.substr(equals + 1).c_str()).trim();
    auto* parameter = p.getValueTreeState().getParameter(id);
    if (parameter == nullptr)
        throw SoundChoiceError("no parameter \"" + id.toStdString() + "\"");
    const std::vector<SwitchSetting> settings = switchSettings(*parameter);
    float normalised = 0.0f;
    if (text.startsWith(kRawPrefix))
        normalised = rawValue(id, *parameter, !settings.empty(), text.substring(int(std::strlen(kRawPrefix))).trim());
    else if (!settings.empty())
        normalised = switchValueForText(id, *parameter, settings, text);
    else
        normalised = shownValue(id, *parameter, text);
    parameter->setValueNotifyingHost(normalised);
    std::printf("%s = %s\n", id.toRawUTF8(), parameter->getCurrentValueAsText().toRawUTF8());
}

// The user's own preset folder, as it was before this process took a settings folder of its own:
// read, never written.
juce::File userPresetFolder;

// The user's preset of that name, as the library lists it: the file a save under that name
// writes, else the first file (in name order) listed under the name. A file of that name that the
// library leaves out (no permission, a named pipe, empty) gives its path and why it cannot be
// read. Nothing when there is no such file.
struct UserPresetFound
{
    juce::File file;
    juce::String problem;
};

UserPresetFound findUserPreset(const juce::String& name, const juce::String& extension)
{
    if (!userPresetFolder.isDirectory())
        return {};
    std::vector<UnlistedPresetFile> unlisted;
    std::vector<PresetRecord> records = scanUserPresetFolder(userPresetFolder, extension, nullptr, &unlisted);
    const juce::String saved = presetFileIn(userPresetFolder, name, extension).getFullPathName();
    for (const PresetRecord& record : records)
        if (record.filePath == saved && record.name == name)
            return { juce::File(saved), {} };
    for (const UnlistedPresetFile& file : unlisted)
        if (file.filePath == saved)
            return { juce::File(saved), file.problem };
    std::sort(records.begin(), records.end(), [](const PresetRecord& a, const PresetRecord& b) { return a.filePath < b.filePath; });
    for (const PresetRecord& record : records)
        if (record.name == name)
            return { juce::File(record.filePath), {} };
    std::sort(unlisted.begin(), unlisted.end(),
              [](const UnlistedPresetFile& a, const UnlistedPresetFile& b) { return a.filePath < b.filePath; });
    for (const UnlistedPresetFile& file : unlisted)
        if (presetFileStem(juce::File(file.filePath).getFileName(), extension) == name)
            return { juce::File(file.filePath), file.problem };
    return {};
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
    juce::File userPreset;
    if (!sound.preset.empty())
    {
        PluginPresetManager& library = p.getPresetManager();
        const juce::String name = juce::String::fromUTF8(sound.preset.c_str());
        const int index = library.indexOfPresetNamed(name, false);
        const int filtered = index < 0 ? -1 : library.indexOfFilteredPreset(library.getPreset(index).key);
        if (filtered < 0 || !library.selectPreset(filtered))
        {
            const auto [file, problem] = findUserPreset(name, library.getFileExtension());
            if (file == juce::File())
                throw SoundChoiceError("no factory, pack or user preset named \"" + sound.preset
                                       + "\" (the user's are in " + userPresetFolder.getFullPathName().toStdString()
                                       + ")");
            if (problem.isNotEmpty())
                throw std::runtime_error("cannot read the user preset \"" + sound.preset + "\" from "
                                         + file.getFullPathName().toStdString() + ": " + problem.toStdString());
            if (!library.loadPresetFromFile(file))
                throw std::runtime_error("cannot load the preset file " + file.getFullPathName().toStdString());
            userPreset = file;
        }
    }
    for (const std::string& setting : sound.params)
        setParameterFromText(p, setting);
    runMessageThread(p);
    if (userPreset != juce::File())
        std::printf("sound: \"%s\" (user preset %s)\n", sound.preset.c_str(), userPreset.getFullPathName().toRawUTF8());
    else if (sound.program >= 0 || !sound.preset.empty())
        std::printf("sound: \"%s\"\n", p.getPresetManager().getCurrentPresetName().toRawUTF8());
}

// Appends an event after those in the buffer, none of which is later. The buffer's addEvent looks
// for the place from its start every time, so that a block of many events (100,000 notes struck
// at once) takes the square of their number; its raw data is public, in the layout it reads:
// the sample position (int32), the size (uint16), the bytes.
void appendInOrder(juce::MidiBuffer& buffer, const uint8_t* bytes, int length, int position)
{
    const juce::int32 time = position;
    const juce::uint16 size = juce::uint16(length);
    buffer.data.addArray(reinterpret_cast<const juce::uint8*>(&time), int(sizeof time));
    buffer.data.addArray(reinterpret_cast<const juce::uint8*>(&size), int(sizeof size));
    buffer.data.addArray(bytes, length);
}

// Renders `frames` in host blocks of `block` (HostBlockSizes) through `p` (the processor, or a hosted instance of
// the bundle), prepared here; each event goes into the block that holds its frame. With `phrase`
// the chorus switches to its expanded model half-way (expandChorus), as a host automating the
// parameter would. betweenBlocks is the message thread's work between two host blocks. Only the
// processor's own work is timed. A `prepared` size above 0 is what the host announces instead of
// `block`, as hosts that send larger blocks than they prepared for do.
Timing renderThrough(juce::AudioProcessor& p, double rate, int block, int64_t frames, const std::vector<Event>& events,
                     bool phrase, AudioSink* out, const std::function<void()>& expandChorus,
                     const std::function<void()>& betweenBlocks, int prepared = 0)
{
    RenderPlayHead head(rate);
    p.setPlayHead(&head);
    HostBlockSizes sizes(block);
    p.prepareToPlay(rate, prepared > 0 ? prepared : sizes.largest());
    juce::AudioBuffer<float> buffer(std::max({ 2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels() }),
                                    sizes.largest());
    juce::MidiBuffer midi;
    midi.ensureSize(4096);

    size_t next = 0;
    uint64_t busyNanos = 0;
    bool expanded = false;
    for (int64_t start = 0; start < frames;)
    {
        const int n = int(std::min<int64_t>(sizes.next(), frames - start));
        midi.clear();
        while (next < events.size())
        {
            const int64_t frame = int64_t(std::floor(events[next].seconds * rate));
            if (frame >= start + n)
                break;
            const Event& e = events[next++];
            appendInOrder(midi, e.bytes, e.length, int(std::max<int64_t>(frame - start, 0)));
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
        start += n;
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
        p->setPlayConfigDetails(0, 2, rate, HostBlockSizes(block).largest());
        return renderThrough(
            *p, rate, block, frames, events, builtInPhrase, out, [&p] { p->setParameterNow("synth2ChorusExpand", 1.0f); },
            [&p] { runMessageThread(*p); });
    }
    const std::unique_ptr<juce::AudioPluginInstance> hosted =
        hostedCopyOf(*p, rate, HostBlockSizes(block).largest(), quiet);
    juce::AudioProcessorParameter* expand = hostedParameter(*hosted, *p, "synth2ChorusExpand");
    if (expand == nullptr && builtInPhrase)
        throw std::runtime_error("the hosted instance has no synth2ChorusExpand parameter");
    return renderThrough(
        *hosted, rate, block, frames, events, builtInPhrase, out, [expand] { expand->setValue(1.0f); },
        [] { velmora::tools::dispatchPendingMessages(); });
}

// ---------------------------------------------------------------- files

// The checked output file as the framework's stream, for its WAV writer. The file keeps the
// first failure; the sink reads it when the writer is done.
class CheckedStream : public juce::OutputStream
{
public:
    explicit CheckedStream(platform::OutputFile& target) : file(target) {}

    void flush() override {}
    bool setPosition(juce::int64 position) override { return position >= 0 && file.seek(uint64_t(position)); }
    juce::int64 getPosition() override { return juce::int64(file.position()); }
    bool write(const void* data, size_t size) override { return file.write(data, size); }

private:
    platform::OutputFile& file;
};

// A stereo WAV through the framework's writer (RF64 past 4 GiB), into the checked output file:
// a regular file is replaced once the render has finished, a device or pipe is written in place.
class WavSink : public AudioSink
{
public:
    static std::unique_ptr<AudioSink> open(const std::string& path, double rate, bool asFloat, int64_t,
                                           std::string& error)
    {
        auto sink = std::unique_ptr<WavSink>(new WavSink(asFloat));
        if (!sink->file.open(path))
        {
            error = sink->file.error();
            return nullptr;
        }
        // The writer owns the stream once it exists.
        auto stream = std::make_unique<CheckedStream>(sink->file);
        juce::WavAudioFormat wav;
        sink->writer.reset(wav.createWriterFor(stream.get(), rate, 2, asFloat ? 32 : 16, {}, 0));
        if (sink->writer != nullptr)
            stream.release();
        if (sink->writer == nullptr || sink->file.failed())
        {
            error = sink->file.failed() ? sink->file.error() : "cannot write " + path + ": no WAV writer for this format";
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
        if (!written || file.failed())
            throw std::runtime_error(file.failed() ? file.error() : "cannot write " + file.path());
    }

    void finish() override
    {
        writer.reset(); // writes the final header (where the file can go back to it)
        if (!file.commit())
            throw std::runtime_error(file.error());
    }

private:
    explicit WavSink(bool useFloat) : asFloat(useFloat) {}

    // A 16-bit step as the framework's integer writer takes it: in the top bits of 32.
    static int toPcm(float x)
    {
        const float clamped = std::isfinite(x) ? juce::jlimit(-1.0f, 1.0f, x) : 0.0f;
        return int(std::lrint(clamped * 32767.0f)) * 65536;
    }

    bool asFloat;
    platform::OutputFile file; // outlives the writer, which writes into it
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

    // A host that prepared for 64 frames and then sends 4,096 at a time (an offline bounce): the
    // wrapper plays each block as pieces of 64, against the same host sending 64 at a time.
    const auto prepared64 = [](int block) {
        auto p = makeProcessor(true);
        setUpPhrase(*p);
        const std::unique_ptr<juce::AudioPluginInstance> hosted = hostedCopyOf(*p, 48000.0, 64, true);
        juce::AudioProcessorParameter* expand = hostedParameter(*hosted, *p, "synth2ChorusExpand");
        if (expand == nullptr)
            throw std::runtime_error("the hosted instance has no synth2ChorusExpand parameter");
        return renderThrough(
            *hosted, 48000.0, block, int64_t(kPhraseSeconds * 48000.0), phraseEvents(), true, nullptr,
            [expand] { expand->setValue(1.0f); }, [] { velmora::tools::dispatchPendingMessages(); }, 64);
    };
    const Timing small = prepared64(64);
    const Timing large = prepared64(4096);
    std::printf("phrase through the VST3 bundle prepared for 64 frames, 48000 Hz: blocks of 64 %.1fx, blocks of 4096 "
                "%.1fx real time\n",
                small.factor(), large.factor());
}
} // namespace

int main(int argc, char** argv)
{
    // Taken while the user's configuration folder is still the process's own.
    userPresetFolder = defaultUserPresetFolder();
    // Letters are classified and case-mapped under the user's locale, as in a host (which sets
    // the whole locale): what the sound reads from --param must not depend on it. Numbers stay
    // in the C locale's form, so that this program's own figures read the same everywhere.
    std::setlocale(LC_CTYPE, "");
    const velmora::tools::PrivateSettingsFolder settingsFolder("velmora-render");
    const juce::ScopedJuceInitialiser_GUI juce;
    // Every render builds a fresh processor; holding the packs' presets for the whole run keeps a
    // batch from reading the pack documents again for each of its renders.
    const auto packPresets = velmora::builtInPackPresets();
    const RenderTool tool {
        "velmora-render",
        "renders the instrument through its plug-in processor, as a host would, to a WAV file, from a\n"
        "built-in 30-second phrase or a standard MIDI file, with any factory program, preset or parameter\n"
        "values, and prints how much faster than real time it ran",
        " through the plug-in processor",
        true,
        timedRender,
        runBench,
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
