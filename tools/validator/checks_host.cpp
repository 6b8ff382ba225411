// Checks of what the host sees without playing much: the plug-in's description (1), its state
// (5), its editor (8) and two instances side by side (9).

#include "harness.h"

#include "realtime_watch.h"

#include "common/string_fold.h"
#include "processor/state_document.h"

#include <thread>

namespace velmora::validate
{
namespace
{
juce::String yesNo(bool b) { return b ? "yes" : "no"; }

// An unset and an empty DISPLAY both count as no display. Only the variable is looked at; no
// connection to the X server is tried.
bool haveDisplay() { return std::getenv("DISPLAY") != nullptr && *std::getenv("DISPLAY") != 0; }

// ---- state documents ----

juce::MemoryBlock saveState(Plugin& plugin)
{
    // The block holds the host's wrapper state, with the instrument's data encoded inside it. It
    // can go straight back to setStateInformation, but code that wants to look at the instrument's
    // part has to pass it through instrumentBytes first.
    juce::MemoryBlock block;
    plugin.processor().getStateInformation(block);
    return block;
}

// The instrument's own bytes inside the host's VST3 state: the component stream without the
// trailer the framework's wrapper appends (its private data, size and magic).
juce::MemoryBlock instrumentBytes(const juce::MemoryBlock& hostState)
{
    // The host's wrapper state is the same binary-wrapped XML as ours, read through the same gate.
    juce::String reason;
    // Every failure on the way to the instrument's data ends in an empty block, and the reason
    // text is dropped. Callers therefore test for size zero and can't tell an unreadable wrapper
    // from a missing component.
    auto xml = velmora::statedoc::readBlob(hostState.getData(), int(hostState.getSize()), "VST3PluginState", reason);
    if (xml == nullptr)
        return {};
    const auto* component = velmora::fold::childNamed(*xml, "IComponent");
    juce::MemoryBlock bytes;
    if (component == nullptr || !bytes.fromBase64Encoding(component->getAllSubText()))
        return {};

    static constexpr char kTrailerMagic[] = "JUCEPrivateData";
    // sizeof counts the terminating zero of the literal, which is not in the stream, so one is
    // taken off: 16 - 1 = 15 characters to compare.
    const size_t magicSize = sizeof(kTrailerMagic) - 1;
    const auto* data = static_cast<const char*>(bytes.getData());
    size_t size = bytes.getSize();
    // The stream must hold the magic and two 8-byte fields, 31 bytes in all, before anything is
    // read backwards from its end. A shorter stream, or one that ends differently, is returned
    // whole.
    if (size >= magicSize + 16 && std::memcmp(data + size - magicSize, kTrailerMagic, magicSize) == 0)
    {
        uint64_t privateSize = 0;
        // The size field sits directly before the magic. It is copied out because its position in
        // the stream need not be aligned for a 64-bit read.
        std::memcpy(&privateSize, data + size - magicSize - 8, 8);
        // The trailer is counted from the end: magic, size field, private data and 8 more bytes in
        // front of that data. With 20 private bytes it is 15 + 8 + 20 + 8 = 51, so a stream of
        // 1000 bytes is cut to 949.
        const uint64_t trailer = magicSize + 8 + privateSize + 8;
        if (trailer <= size)
            bytes.setSize(size - size_t(trailer));
    }
    return bytes;
}

// The instrument's own document in its bytes, as the instrument reads it; null when they are not
// its document.
std::unique_ptr<juce::XmlElement> instrumentDocument(const juce::MemoryBlock& bytes)
{
    juce::String reason;
    return velmora::statedoc::readBlob(bytes.getData(), int(bytes.getSize()), "Tyrn", reason);
}

// A form of the instrument's state that two saves of the same state share: the document with
// its save time and save id removed, or the bytes when they are not the instrument's document.
juce::String comparableState(const juce::MemoryBlock& hostState)
{
    const auto bytes = instrumentBytes(hostState);
    if (auto xml = instrumentDocument(bytes))
    {
        // These two attributes are removed because they differ between saves even when nothing
        // else does; left in, every comparison of two saves would fail.
        xml->removeAttribute("date");
        xml->removeAttribute("uniqueId");
        // One line without the XML header makes the text begin with "<". checkState relies on that
        // to tell a document from the "bytes:" form below.
        return xml->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }
    // The prefix keeps this form from ever being taken for a document. Two states without any
    // instrument bytes compare as equal here, which is why checkState tests for an empty state
    // separately.
    return "bytes:" + bytes.toBase64Encoding();
}

// The first difference of two comparable states, short enough to print.
juce::String firstDifference(const juce::String& a, const juce::String& b)
{
    int i = 0;
    const int n = juce::jmin(a.length(), b.length());
    // Stops at the first differing character, or at the end of the shorter text when one text is
    // the beginning of the other.
    while (i < n && a[i] == b[i])
        ++i;
    // Shows up to 40 characters on either side of the difference. A difference at 100 prints
    // characters 60 to 139; one at 10 starts at 0, since the start is clamped, and prints up to
    // 49.
    const int from = juce::jmax(0, i - 40);
    return "saved \"..." + a.substring(from, i + 40) + "...\", returned \"..." + b.substring(from, i + 40) + "...\"";
}

std::vector<float> parameterValues(const Plugin& plugin)
{
    // Values are in the 0 to 1 range and in the order of pluginParameters(). That order is the
    // only link between a stored vector and the parameters, so vectors may be compared only by
    // position.
    std::vector<float> values;
    for (const auto* p : plugin.pluginParameters())
        values.push_back(p->parameter->getValue());
    return values;
}

// Lets the plug-in's processor and controller catch up with values the host set.
void settle(BlockRunner& runner, int blocks)
{
    // Blocks come first and messages second, so that what processing hands to the message thread
    // can be delivered before the caller reads values. The runner must not be in use by a
    // BackgroundPlayer at this time; callers stop the player first.
    for (int i = 0; i < blocks; ++i)
        runner.runSilentInput(runner.preparedBlock());
    pumpMessages(30);
}

// Compares parameters with `expected`; reports each that is off by more than 0.1 %.
int compareParameters(Session& s, const Plugin& plugin, const std::vector<float>& expected, const juce::String& when)
{
    int wrong = 0;
    // The loop ends at the shorter of the two lists, so a surplus parameter on either side is not
    // compared.
    const auto params = plugin.pluginParameters();
    for (size_t i = 0; i < params.size() && i < expected.size(); ++i)
    {
        const float now = params[i]->parameter->getValue();
        // Written as "not within the tolerance" so that a NaN fails too: every comparison with NaN
        // is false, and a plain "greater than" would let it pass. Against 0.5, a value of 0.5005
        // passes and 0.502 is reported.
        if (!(std::fabs(now - expected[i]) <= 0.001f))
        {
            ++wrong;
            s.report.fail(when + ": value " + juce::String(now, 5) + " instead of " + juce::String(expected[i], 5),
                          { 0.0, 0, params[i]->id });
        }
    }
    return wrong;
}

// Random values, on the step grid of stepped parameters.
void randomiseParameters(Plugin& plugin, std::mt19937& random)
{
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (const auto* p : plugin.pluginParameters())
    {
        float v = uniform(random);
        // A stepped parameter with n steps has the values k / (n - 1). With 5 steps, 0.6 becomes
        // round(2.4) / 4 = 0.5. The test for more than one step keeps the division from being by
        // zero.
        const int steps = p->parameter->getNumSteps();
        if (p->parameter->isDiscrete() && steps > 1)
            v = std::round(v * float(steps - 1)) / float(steps - 1);
        // The change is bracketed as a gesture, as a host or editor does when a user moves a
        // control.
        p->parameter->beginChangeGesture();
        p->parameter->setValueNotifyingHost(v);
        p->parameter->endChangeGesture();
    }
}

// The values the plug-in holds. The host's own copy keeps what it last set, which the plug-in may
// have snapped to its grid; a state round trip makes the host read them all back.
std::vector<float> valuesHeld(Plugin& plugin, BlockRunner& runner, juce::MemoryBlock* state = nullptr)
{
    // The order matters. The first settle carries the host's values into the plug-in, the save
    // then records what it made of them, and the restore and second settle bring those values back
    // to the host's copy that is read at the end.
    settle(runner, 2);
    const auto saved = saveState(plugin);
    plugin.processor().setStateInformation(saved.getData(), int(saved.getSize()));
    settle(runner, 2);
    // The caller gets the state that was saved before the restore, the one that belongs to the
    // values returned.
    if (state != nullptr)
        *state = saved;
    return parameterValues(plugin);
}

// Output problems seen by a thread that plays while the message thread works.
class BackgroundPlayer
{
public:
    BackgroundPlayer(BlockRunner& r, bool realTimePace) : runner(r), paced(realTimePace) {}
    // A std::thread that is destroyed while still joinable ends the process, and the loop uses
    // members of this object, so the thread has to be joined before they go.
    ~BackgroundPlayer() { stop(); }

    void start()
    {
        // Must be set before the thread starts; otherwise the loop could see false and end without
        // playing a block.
        running = true;
        thread = std::thread([this] { loop(); });
    }
    // May be called more than once, and without start(): the joinable test makes a later call do
    // nothing. The checks call it themselves and the destructor calls it again.
    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }
    // The counter is atomic, so it can be read while the thread still plays.
    int64_t blocks() const { return done.load(); }
    // The first problem found, and only that one. It is a plain value written by the playing
    // thread, so read it after stop() and only when hasProblem is set.
    OutputProblem problem;
    std::atomic<bool> hasProblem { false };
    RealtimeCounts counts; // of the audio thread, once stopped

private:
    void loop()
    {
        // The time one block lasts: 256 samples at 48000 Hz are about 5.33 ms.
        const double blockSeconds = runner.preparedBlock() / runner.sampleRate();
        auto next = std::chrono::steady_clock::now();
        while (running)
        {
            auto found = runner.run(runner.preparedBlock(), true);
            // Later problems don't replace the first, and playing goes on, so the block count
            // covers the whole time.
            if (found.kind != nullptr && !hasProblem)
            {
                problem = found;
                hasProblem = true;
            }
            done.fetch_add(1);
            if (paced)
            {
                // Each wake-up time is derived from the previous one and not from the current
                // time. A block that runs late is followed by a shorter wait, and delays don't add
                // up over a long run.
                next += std::chrono::microseconds(int64_t(blockSeconds * 1.0e6));
                std::this_thread::sleep_until(next);
            }
        }
        // Taken on the playing thread as its last act. The join in stop() is what makes the result
        // readable by the caller.
        counts = realtimeCounts();
    }

    BlockRunner& runner;
    // Paced playing leaves the message thread time as a real audio device would, and checkEditor
    // uses it; checkState plays without pauses, so that restores meet as many blocks as possible.
    const bool paced;
    std::atomic<bool> running { false };
    std::atomic<int64_t> done { 0 };
    std::thread thread;
};

// Counts of what a process holds that an instance could fail to give back.
struct ProcessResources
{
    int files = 0;
    int threads = 0;
    int sharedMappings = 0; // mappings of shared memory objects and memory files
};

int countEntries(const char* folder)
{
    // The folder is listed without its subfolders. For /proc/self/fd the listing's own handle can
    // be among the entries; it is there in the count before and in the count after, so it does not
    // affect their difference.
    int n = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File(folder), false, "*",
                                                           juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
    {
        juce::ignoreUnused(entry);
        ++n;
    }
    return n;
}

int countSharedMappings()
{
    // The kernel lists one mapping per line, so an object that is mapped in two places counts
    // twice.
    juce::StringArray lines;
    lines.addLines(juce::File("/proc/self/maps").loadFileAsString());
    int n = 0;
    for (const auto& line : lines)
        if (line.contains("/dev/shm/") || line.contains("/memfd:"))
            ++n;
    return n;
}

ProcessResources processResources()
{
    // The values are given by position and must stay in the order in which the fields are
    // declared.
    return { countEntries("/proc/self/fd"), countEntries("/proc/self/task"), countSharedMappings() };
}
} // namespace

// ---- 1: plug-in info ----

namespace
{
// Counts the program-change notifications the loaded instance gives its host.
struct ProgramListener final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // The same callback also reports other changes, such as latency or parameter information;
        // those must not count as a program change.
        if (details.programChanged)
            ++programChanges;
    }
    int programChanges = 0;
};

// The preset named in the instrument's own state document, as the editor shows it.
juce::String statePresetName(Plugin& plugin)
{
    // Goes by way of a full host save, so the name comes from the plug-in itself and not from the
    // program list that it is checked against. Without a readable document the name is empty.
    auto xml = instrumentDocument(instrumentBytes(saveState(plugin)));
    return xml != nullptr ? xml->getStringAttribute("name") : juce::String();
}

// Presets chosen inside the plug-in (the library's selection, which the editor's preset selector
// and MIDI program changes share) reach the host's program display: a program-change
// notification, and a current program whose name is the preset's.
void checkProgramDisplay(Session& s, Plugin& plugin)
{
    auto& report = s.report;
    auto& loaded = plugin.loaded();
    constexpr int block = 512;
    BlockRunner runner(plugin, block, s.options.seed + 1);
    runner.prepare(48000.0, block);
    ProgramListener listener;
    // The listener lives on this function's stack, so it has to be removed before the function
    // returns. A new early return between here and removeListener would leave the instance with a
    // dangling pointer.
    loaded.addListener(&listener);
    int factorySteps = 0, shown = 0;
    juce::StringArray wrong;
    for (int step = 0; step < 6; ++step)
    {
        // The count is taken anew for each step, so a notification from an earlier step can't
        // stand in for a missing one.
        const int before = listener.programChanges;
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::programChange(1, step), 0);
        runner.runWith(midi, block, false);
        // Processing and message handling alternate, because the program change arrives with the
        // audio while the notification needs the message thread. Each step allows 20 x 10 ms for
        // it.
        for (int i = 0; i < 20; ++i)
        {
            runner.runSilentInput(block);
            pumpMessages(10);
        }
        const auto name = statePresetName(plugin);
        const int program = loaded.getCurrentProgram();
        // Only factory presets are programs; a pack preset has none to show.
        bool isProgram = false;
        // Membership is decided by name over the whole program list. A preset that is not found
        // there is skipped and counts neither as right nor as wrong.
        for (int n = 0; n < loaded.getNumPrograms() && !isProgram; ++n)
            isProgram = loaded.getProgramName(n) == name;
        if (!isProgram)
            continue;
        ++factorySteps;
        // Both are required: a host that gets no notification would not look at the program again,
        // and a notification with the wrong current program would show the wrong name.
        if (listener.programChanges > before && loaded.getProgramName(program) == name)
            ++shown;
        else
            wrong.add("\"" + name + "\" shown as program " + juce::String(program) + " \"" + loaded.getProgramName(program)
                      + "\" after " + juce::String(listener.programChanges - before) + " notifications");
    }
    loaded.removeListener(&listener);
    runner.release();
    report.figure(juce::String(shown) + " of " + juce::String(factorySteps)
                  + " factory presets chosen in the plug-in shown as the host's current program");
    // Without this the check would pass with "0 of 0" and have tested nothing.
    if (factorySteps == 0)
        report.fail("no preset step landed on a factory preset");
    for (const auto& w : wrong)
        report.fail("the host's program display did not follow the plug-in: " + w);
}
} // namespace

void checkPluginInfo(Session& s)
{
    auto& report = s.report;
    // The description comes from the loader, before any instance exists. The name is tested here
    // and once more on the instance, since a host may show either.
    const auto& d = s.loader.describe();
    report.figure("bundle " + s.options.pluginPath);
    report.figure("name \"" + d.name + "\", maker \"" + d.manufacturerName + "\", version " + d.version
                  + ", category \"" + d.category + "\"");
    if (d.name != expectedPluginName())
        report.fail("the plug-in is called \"" + d.name + "\", not \"" + expectedPluginName() + "\"");
    if (!d.isInstrument)
        report.fail("the plug-in does not describe itself as an instrument");

    auto plugin = s.create(48000.0, 512);
    if (plugin == nullptr)
        return;
    auto& p = plugin->processor();
    if (p.getName() != expectedPluginName())
        report.fail("the instance is called \"" + p.getName() + "\"");
    report.figure("instrument " + yesNo(d.isInstrument) + ", MIDI in " + yesNo(p.acceptsMidi()) + ", MIDI out "
                  + yesNo(p.producesMidi()) + ", editor " + yesNo(p.hasEditor()) + ", latency "
                  + juce::String(p.getLatencySamples()) + " samples, tail " + juce::String(p.getTailLengthSeconds()) + " s");
    if (!p.acceptsMidi())
        report.fail("the plug-in does not accept MIDI");
    if (!p.hasEditor())
        report.fail("the plug-in has no editor");
    if (p.getLatencySamples() != 0)
        report.fail("the plug-in reports a latency of " + juce::String(p.getLatencySamples()) + " samples");

    // Buses: no audio input, one stereo output, and the layouts a host may ask for.
    auto& loaded = plugin->loaded();
    juce::StringArray buses;
    for (bool input : { true, false })
        for (int i = 0; i < loaded.getBusCount(input); ++i)
            if (auto* bus = loaded.getBus(input, i))
                buses.add(juce::String(input ? "input" : "output") + " \"" + bus->getName() + "\" "
                          + bus->getCurrentLayout().getDescription() + (bus->isEnabled() ? "" : " (disabled)"));
    report.figure("buses: " + buses.joinIntoString("; "));
    // An input bus without channels is accepted; only a bus that really brings channels is a
    // failure.
    if (loaded.getBusCount(true) != 0 && loaded.getTotalNumInputChannels() != 0)
        report.fail("an instrument should have no audio input, it has " + juce::String(loaded.getTotalNumInputChannels())
                    + " channels");
    if (loaded.getBusCount(false) < 1 || loaded.getMainBusNumOutputChannels() != 2)
        report.fail("the main output is not stereo");
    {
        // Starts from the current layout and replaces only the first output bus, so the answer
        // depends on that bus alone. The layouts are only asked about and never applied.
        auto layoutWith = [&](const juce::AudioChannelSet& set) {
            auto layout = loaded.getBusesLayout();
            if (!layout.outputBuses.isEmpty())
                layout.outputBuses.getReference(0) = set;
            return layout;
        };
        const bool mono = loaded.checkBusesLayoutSupported(layoutWith(juce::AudioChannelSet::mono()));
        const bool stereo = loaded.checkBusesLayoutSupported(layoutWith(juce::AudioChannelSet::stereo()));
        const bool surround = loaded.checkBusesLayoutSupported(layoutWith(juce::AudioChannelSet::create5point1()));
        report.figure("output layouts accepted: mono " + yesNo(mono) + ", stereo " + yesNo(stereo) + ", 5.1 " + yesNo(surround));
        if (!stereo)
            report.fail("a stereo output is refused");
        // Below level 3 an accepted 5.1 layout is only visible in the figure above.
        if (surround && s.level() >= 3)
            report.fail("a 5.1 output is accepted by a stereo instrument");
    }

    // Parameters: the instrument's, by id and in order, and only the wrapper's besides.
    const auto& expected = expectedParameters();
    // Starting lastIndex at -1 means that the first parameter can't count as out of order.
    int own = 0, bypass = 0, program = 0, midiCC = 0, unknown = 0, lastIndex = -1, outOfOrder = 0;
    std::vector<bool> seen(expected.size(), false);
    for (const auto& hp : plugin->parameters())
    {
        switch (hp.kind)
        {
        case ParameterKind::bypass: ++bypass; break;
        case ParameterKind::program: ++program; break;
        case ParameterKind::midiCC: ++midiCC; break;
        case ParameterKind::plugin:
            // A negative index marks a parameter without a declared counterpart. The break leaves
            // the switch before the index is used on "seen" and "expected", where it would be out
            // of range.
            if (hp.expectedIndex < 0)
            {
                ++unknown;
                report.fail("a parameter the instrument does not declare: \"" + hp.parameter->getName(100) + "\"",
                            { 0.0, 0, hp.id });
                break;
            }
            ++own;
            seen[size_t(hp.expectedIndex)] = true;
            // Counts the places where the order steps back, not the parameters that are misplaced:
            // the indexes 0, 3, 1, 2 give one, at the step from 3 to 1.
            if (hp.expectedIndex < lastIndex)
                ++outOfOrder;
            lastIndex = hp.expectedIndex;
            // The generous length keeps the name from being shortened, which would make a long
            // name look different from the declared one.
            if (hp.parameter->getName(1024) != expected[size_t(hp.expectedIndex)].name)
                report.fail("named \"" + hp.parameter->getName(1024) + "\" instead of \"" + expected[size_t(hp.expectedIndex)].name
                                + "\"",
                            { 0.0, 0, hp.id });
            if (!hp.parameter->isAutomatable())
                report.fail("not automatable", { 0.0, 0, hp.id });
            break;
        }
    }
    report.figure(juce::String(own) + " instrument parameters of " + juce::String(int(expected.size())) + ", plus "
                  + juce::String(bypass) + " bypass, " + juce::String(program) + " program and " + juce::String(midiCC)
                  + " MIDI controller parameters from the wrapper (" + juce::String(int(plugin->parameters().size()))
                  + " in all)");
    for (size_t i = 0; i < expected.size(); ++i)
        if (!seen[i])
            report.fail("missing", { 0.0, 0, expected[i].id });
    if (outOfOrder > 0)
        report.fail(juce::String(outOfOrder) + " parameters are not in the declared order");

    // Programs.
    const int programs = p.getNumPrograms();
    int unnamed = 0;
    juce::StringArray firstNames;
    for (int i = 0; i < programs; ++i)
    {
        const auto name = p.getProgramName(i);
        if (name.trim().isEmpty())
            ++unnamed;
        if (i < 4)
            firstNames.add("\"" + name + "\"");
    }
    report.figure(juce::String(programs) + " programs" + (programs > 0 ? " (" + firstNames.joinIntoString(", ") + ", ...)" : juce::String()));
    if (programs != expectedProgramCount())
        report.fail("the plug-in has " + juce::String(programs) + " programs, not " + juce::String(expectedProgramCount()));
    if (unnamed > 0)
        report.fail(juce::String(unnamed) + " programs have no name");
    // Probes both edges: valid programs run from 0 to the count less one, so the count itself is
    // the first index past the end.
    if (p.getProgramName(programs).isNotEmpty() || p.getProgramName(-1).isNotEmpty())
        report.fail("programs outside the range have names");

    // Comes last because it sends program changes, which leave the instance on another preset than
    // the one it started with.
    checkProgramDisplay(s, *plugin);
}

// ---- 5: state ----

void checkState(Session& s)
{
    auto& report = s.report;
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    auto plugin = s.create(rate, block);
    if (plugin == nullptr)
        return;
    BlockRunner runner(*plugin, block, s.options.seed + 5);
    runner.maxPeak = s.options.maxPeak;
    runner.prepare(rate, block);
    // Some playing before the first save, so that the state comes from an instance in use and not
    // from a fresh one.
    for (int i = 0; i < 20; ++i)
        runner.run(block);
    pumpMessages(30);

    std::mt19937 random(s.options.seed + 55);
    int restored = 0, compared = 0;
    const Where here { rate, block };

    setCrashContext(5, "save, randomise, restore", here);
    juce::MemoryBlock saved, savedRandom;
    // "original" and "saved" describe the same moment, as "randomised" and "savedRandom" do below.
    // Every later restore is judged by such a pair, so values and state must be taken together.
    const auto original = valuesHeld(*plugin, runner, &saved);
    const bool document = comparableState(saved).startsWith("<");
    report.figure("state saved: " + juce::String(int(saved.getSize())) + " bytes in the host's blob, "
                  + juce::String(int(instrumentBytes(saved).getSize())) + " of them the instrument's"
                  + (document ? " (a \"VC2!\" document, compared without \"date\" and \"uniqueId\")"
                              : " (not a \"VC2!\" document: compared byte for byte)"));
    if (instrumentBytes(saved).getSize() == 0)
        report.fail("the plug-in saves an empty state", here);

    randomiseParameters(*plugin, random);
    const auto randomised = valuesHeld(*plugin, runner, &savedRandom);
    int changed = 0;
    for (size_t i = 0; i < original.size(); ++i)
        changed += std::fabs(randomised[i] - original[i]) > 0.001f ? 1 : 0;
    report.figure(juce::String(changed) + " of " + juce::String(int(original.size())) + " parameters changed by randomising");
    // Guards the checks that follow: if randomising had little effect, the two states would be
    // nearly alike and a restore that does nothing could pass.
    if (changed < int(original.size()) / 2)
        report.fail("randomising changed only " + juce::String(changed) + " parameters", here);

    plugin->processor().setStateInformation(saved.getData(), int(saved.getSize()));
    settle(runner, 4);
    // The parameters now have to move from the randomised values back to the original ones. The
    // restores below go on switching between the two states, so that each one has something to
    // change.
    ++restored;
    compareParameters(s, *plugin, original, "after restoring the saved state");

    // The state set by the host is the state returned.
    auto checkRoundTrip = [&](const juce::MemoryBlock& set, const juce::String& when) {
        const auto returned = saveState(*plugin);
        // Values alone would miss what the state holds besides parameters, so the whole document
        // is compared as well.
        const auto a = comparableState(set), b = comparableState(returned);
        ++compared;
        if (a != b)
            report.fail("the state returned after " + when + " is not the state set: " + firstDifference(a, b), here);
    };
    checkRoundTrip(saved, "restoring the saved state");

    plugin->processor().setStateInformation(savedRandom.getData(), int(savedRandom.getSize()));
    settle(runner, 4);
    ++restored;
    compareParameters(s, *plugin, randomised, "after restoring the randomised state");
    checkRoundTrip(savedRandom, "restoring the randomised state");

    // Into a second instance, as a host loading a project does.
    {
        setCrashContext(5, "restore into a new instance", here);
        auto second = s.create(rate, block);
        if (second != nullptr)
        {
            // Declared after the instance it plays, so it is destroyed before it.
            BlockRunner secondRunner(*second, block, s.options.seed + 56);
            secondRunner.prepare(rate, block);
            second->processor().setStateInformation(savedRandom.getData(), int(savedRandom.getSize()));
            settle(secondRunner, 4);
            ++restored;
            compareParameters(s, *second, randomised, "in a new instance after restoring");
            // The lambda above saves from the first instance, so the second one is compared here
            // directly.
            const auto a = comparableState(savedRandom), b = comparableState(saveState(*second));
            ++compared;
            if (a != b)
                report.fail("a new instance returns another state than the one set: " + firstDifference(a, b), here);
        }
    }

    // With the editor open.
    if (!haveDisplay())
        report.fail("no X display for restoring with the editor open (run under xvfb-run)", here);
    else
    {
        setCrashContext(5, "restore with the editor open", here);
        if (plugin->openEditor() == nullptr)
            report.fail("no editor", here);
        pumpMessages(100);
        // The instance holds the randomised values at this point, so an ignored restore shows up
        // in the comparison with the original ones.
        plugin->processor().setStateInformation(saved.getData(), int(saved.getSize()));
        settle(runner, 4);
        pumpMessages(100);
        ++restored;
        compareParameters(s, *plugin, original, "after restoring with the editor open");
        plugin->closeEditor();
        pumpMessages(20);
    }

    // From another thread while the audio thread plays; the message thread stays responsive.
    {
        setCrashContext(5, "restore from another thread while processing", here);
        // Both counts must stay even. The loop alternates between the states starting with the
        // randomised one, so with 6 restores the last, i = 5, sets "saved", and the comparisons
        // with "original" below rely on that.
        const int restores = s.level() >= 4 ? 24 : 6;
        BackgroundPlayer audio(runner, false);
        audio.start();
        std::atomic<bool> finished { false };
        std::thread host([&] {
            for (int i = 0; i < restores; ++i)
            {
                const auto& state = (i % 2 == 0) ? savedRandom : saved;
                plugin->processor().setStateInformation(state.getData(), int(state.getSize()));
                // Spread over many blocks, so that restores meet the audio thread at every point.
                std::this_thread::sleep_for(std::chrono::milliseconds(7));
            }
            finished = true;
        });
        const auto began = juce::Time::getMillisecondCounterHiRes();
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        // The message thread keeps pumping while the other thread restores, so that work a restore
        // passes to it gets done. Simply joining here could leave a restore waiting for a thread
        // that waits for it.
        while (!finished && juce::Time::getMillisecondCounter() < deadline)
            pumpMessages(5);
        if (!finished)
            report.fail("restoring from another thread did not finish within 60 s", here);
        host.join();
        // Includes the 7 ms pause after each restore, so 6 restores take at least 42 ms; it is not
        // the pure cost of restoring.
        const double restoreMs = juce::Time::getMillisecondCounterHiRes() - began;
        // Has to come before the counts and the problem are read, and before settle() uses the
        // same runner from this thread.
        audio.stop();
        restored += restores;
        judgeAudioThread(s, audio.counts, audio.blocks(), here, "during the restores");
        if (audio.hasProblem)
            report.fail(describe(audio.problem) + " while restoring from another thread", here);
        settle(runner, 4);
        compareParameters(s, *plugin, original, "after restores from another thread");
        checkRoundTrip(saved, "restores from another thread");
        report.figure(juce::String(restores) + " restores from another thread in " + juce::String(restoreMs, 0) + " ms, during "
                      + juce::String(audio.blocks()) + " blocks");
    }

    report.figure(juce::String(restored) + " states restored, " + juce::String(compared) + " returned states compared, "
                  + juce::String(int(original.size())) + " parameters each");
}

// ---- 8: editor ----

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

void checkEditor(Session& s)
{
    auto& report = s.report;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const Where here { rate, block };
    if (!haveDisplay())
    {
        report.fail("no X display (run under xvfb-run)", here);
        return;
    }
    auto plugin = s.create(rate, block);
    if (plugin == nullptr)
        return;
    BlockRunner runner(*plugin, block, s.options.seed + 8);
    runner.maxPeak = s.options.maxPeak;
    runner.prepare(rate, block);
    for (int i = 0; i < 20; ++i)
        runner.run(block);

    // The error count runs over the whole process, so only the difference belongs to this check.
    const int xErrorsBefore = xErrorCount();
    // One open and close before measuring: fonts, images and the window class are made once.
    plugin->openEditor();
    pumpMessages(200);
    plugin->closeEditor();
    pumpMessages(50);

    constexpr int cycles = 20;
    const int shownMs = s.level() >= 4 ? 150 : 60;
    BackgroundPlayer audio(runner, true);
    // From here until audio.stop() the runner belongs to the playing thread, and this thread deals
    // only with the editor.
    audio.start();
    int64_t heapAfterWarmUp = 0;
    int opened = 0;
    juce::Rectangle<int> size;
    for (int i = 0; i < cycles; ++i)
    {
        setCrashContext(8, "editor open " + juce::String(i + 1) + " of " + juce::String(cycles), here);
        auto* editor = plugin->openEditor();
        if (editor == nullptr)
        {
            report.fail("the editor could not be created (open " + juce::String(i + 1) + ")", here);
            break;
        }
        pumpMessages(shownMs);
        // Read while the editor is open; the pointer must not be used after closeEditor().
        size = editor->getBounds();
        if (size.isEmpty())
            report.fail("the editor has no size", here);
        ++opened;
        plugin->closeEditor();
        pumpMessages(20);
        // The baseline is taken at the end of the fifth cycle. That leaves 15 measured cycles, the
        // "cycles - 5" used below; the two numbers must change together.
        if (i == 4)
            heapAfterWarmUp = liveHeapBytes();
    }
    pumpMessages(50);
    const int64_t heapGrowth = liveHeapBytes() - heapAfterWarmUp;
    audio.stop();
    if (audio.hasProblem)
        report.fail(describe(audio.problem) + " while opening and closing the editor", here);
    judgeAudioThread(s, audio.counts, audio.blocks(), here, "while the editor opened and closed");

    report.figure(juce::String(opened) + " editor opens and closes (" + juce::String(size.getWidth()) + " x "
                  + juce::String(size.getHeight()) + ") during " + juce::String(audio.blocks()) + " blocks; "
                  + juce::String(xErrorCount()) + " X errors so far in the process");
    // An X error is a request the server refused: the window or its drawing is not what the
    // code asked for. (Run with VELMORA_VALIDATE_X_TRACE=1 for the call stack of each kind.)
    if (xErrorCount() > xErrorsBefore)
        report.fail(juce::String(xErrorCount() - xErrorsBefore) + " X errors while the editor opened and closed: " + xErrorKinds(),
                    here);
    // An average over the 15 measured cycles: growth of 960 KiB is 64 KiB per cycle and fails the
    // 32 KiB limit, while 300 KiB is 20 KiB per cycle and passes.
    const double perCycle = double(heapGrowth) / double(cycles - 5);
    report.figure("heap growth over the last " + juce::String(cycles - 5) + " cycles: " + juce::String(heapGrowth / 1024)
                  + " KiB (" + juce::String(perCycle / 1024.0, 1) + " KiB per cycle)");
    // Reachable growth that keeps going is a leak no leak checker sees: caches bounded by use
    // settle within the first cycles.
    if (perCycle > 32.0 * 1024.0)
        report.fail("the heap grows by " + juce::String(perCycle / 1024.0, 1) + " KiB each time the editor opens", here);

    // The instance goes before the leak check: as long as it lives, memory it still points to
    // counts as reachable and would not be reported.
    plugin.reset();
    pumpMessages(50);
    // The function is declared weak, so its address is null in a build without the sanitizer, and
    // this test decides whether it may be called.
    if (__lsan_do_recoverable_leak_check != nullptr)
    {
        setCrashContext(8, "leak check", here);
        // This variant returns non-zero when it finds leaks and lets the process go on, so the
        // result can be put in the report.
        if (__lsan_do_recoverable_leak_check() != 0)
            report.fail("LeakSanitizer reports leaks (its report is above)", here);
        else
            report.figure("LeakSanitizer: no leaks");
    }
    else
        report.figure("LeakSanitizer: not in this build (the address-sanitizer run of the harness checks leaks)");
}

// ---- 9: two instances ----

void checkTwoInstances(Session& s)
{
    auto& report = s.report;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const Where here { rate, block };

    // Settle what the first instance of a process creates for good (the module, the framework's
    // threads) before taking the baseline.
    {
        auto warmUp = s.create(rate, block);
        if (warmUp == nullptr)
            return;
    }
    pumpMessages(100);
    // The warm-up instance is already destroyed here, so the baseline holds only what stays in the
    // process after an instance has gone.
    const auto before = processResources();

    {
        // Both instances live in this inner scope, so that they are gone on every path before the
        // resources are counted again.
        auto a = s.create(rate, block);
        auto b = s.create(rate, block);
        if (a == nullptr || b == nullptr)
            return;
        BlockRunner ra(*a, block, s.options.seed + 91), rb(*b, block, s.options.seed + 92);
        ra.maxPeak = rb.maxPeak = s.options.maxPeak;
        ra.prepare(rate, block);
        rb.prepare(rate, block);

        // Sound: notes into A only; B stays silent.
        setCrashContext(9, "notes into one instance", here);
        // 48000 / 256 is 187.5 and is cut to 187 blocks, a little under a second.
        const int blocks = int(rate / block); // one second
        for (int i = 0; i < blocks; ++i)
        {
            // The two instances take turns block by block on one thread, so sound leaking from A
            // would reach B while A is playing.
            auto pa = ra.run(block);
            auto pb = rb.runSilentInput(block);
            if (pa.kind != nullptr || pb.kind != nullptr)
            {
                // When both have a problem in the same block, A's is the one reported.
                report.fail(describe(pa.kind != nullptr ? pa : pb), here);
                break;
            }
        }
        report.figure("notes into A only: A peak " + juce::String(ra.stats.peak, 3) + ", B peak "
                      + juce::String(rb.stats.peak, 6));
        if (ra.stats.audibleBlocks == 0)
            report.fail("instance A is silent while it plays notes", here);
        if (rb.stats.audibleBlocks > 0)
            report.fail("instance B sounds although only A receives notes (peak " + juce::String(rb.stats.peak, 6) + ")", here);

        // Both play: both sound.
        rb.stats = {};
        // B's statistics were cleared just before, so the audible blocks counted now come from
        // this phase only.
        for (int i = 0; i < blocks; ++i)
        {
            ra.run(block);
            rb.run(block);
        }
        if (rb.stats.audibleBlocks == 0)
            report.fail("instance B stays silent when it plays notes next to A", here);

        // State: changing B leaves A's parameters and state alone.
        setCrashContext(9, "independent state", here);
        // Values first, state second: valuesHeld makes a round trip through the state, and the
        // state saved after it is that of a settled instance.
        const auto aValues = valuesHeld(*a, ra);
        const auto aState = comparableState(saveState(*a));
        std::mt19937 random(s.options.seed + 99);
        randomiseParameters(*b, random);
        juce::MemoryBlock bState;
        const auto bValues = valuesHeld(*b, rb, &bState);
        compareParameters(s, *a, aValues, "instance A after changing every parameter of B");
        // Compares the full document too, since something shared between the instances need not
        // show in a parameter value.
        const auto aStateAfter = comparableState(saveState(*a));
        if (aState != aStateAfter)
            report.fail("A's state changed when B's parameters did: " + firstDifference(aState, aStateAfter), here);
        // A still holds its own values, so taking on B's shows that a state is not bound to the
        // instance that saved it.
        a->processor().setStateInformation(bState.getData(), int(bState.getSize()));
        settle(ra, 4);
        compareParameters(s, *a, bValues, "A after loading B's state");

        // Closing A leaves B working.
        setCrashContext(9, "closing one of two instances", here);
        // The runner is released while its instance still exists; only then is A destroyed.
        ra.release();
        a.reset();
        pumpMessages(50);
        rb.stats = {};
        // 187 / 4 gives 46 blocks, about a quarter of a second, with statistics cleared so that
        // B's earlier sound does not count.
        for (int i = 0; i < blocks / 4; ++i)
            if (auto pb = rb.run(block); pb.kind != nullptr)
            {
                report.fail(describe(pb) + " in B after A was closed", here);
                break;
            }
        if (rb.stats.audibleBlocks == 0)
            report.fail("B falls silent when A is closed", here);
        rb.release();
    }

    // Both gone: what they held is given back.
    setCrashContext(9, "resources after closing both", here);
    ProcessResources after;
    const auto deadline = juce::Time::getMillisecondCounter() + 3000;
    // Threads and files may be given back a little late, so the count is repeated until nothing is
    // above the baseline or 3 s have passed. The body runs at least once, so "after" is always
    // filled.
    do
    {
        pumpMessages(50);
        after = processResources();
    } while ((after.files > before.files || after.threads > before.threads || after.sharedMappings > before.sharedMappings)
             && juce::Time::getMillisecondCounter() < deadline);
    report.figure("open files " + juce::String(before.files) + " -> " + juce::String(after.files) + ", threads "
                  + juce::String(before.threads) + " -> " + juce::String(after.threads) + ", shared memory mappings "
                  + juce::String(before.sharedMappings) + " -> " + juce::String(after.sharedMappings));
    // Only growth is a failure. Ending below the baseline is accepted, as something from the start
    // of the process may have closed in the meantime.
    if (after.files > before.files)
        report.fail(juce::String(after.files - before.files) + " files left open after both instances closed", here);
    if (after.threads > before.threads)
        report.fail(juce::String(after.threads - before.threads) + " threads left running after both instances closed", here);
    if (after.sharedMappings > before.sharedMappings)
        report.fail(juce::String(after.sharedMappings - before.sharedMappings)
                        + " shared memory mappings left after both instances closed",
                    here);
}
} // namespace velmora::validate
