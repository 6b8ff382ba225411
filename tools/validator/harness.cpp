/*
 * Hosts the VST3 bundle, drives it with generated MIDI and judges both its output and its
 * behaviour on the audio thread, printing results as it goes. PluginLoader makes instances, and
 * Plugin pairs each with an optional fault wrapper. BlockRunner, once prepared, renders a block
 * with the real-time watch armed on request and passes the result to scanOutput. The judging
 * functions turn the watch's counts and allocation traces into figures and failures in the
 * session's Report. Report also keeps the crash context up to date, so that the signal handler can
 * say which check was running.
 */
#include "harness.h"

#include "realtime_watch.h"

#include "instrument/velmora_tables.h"
#include "platform/number_text.h"
#include "processor/parameter_layout.h"

#include <csignal>
#include <map>
#include <dlfcn.h>
#include <X11/Xlib.h>
#include <execinfo.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace velmora::validate
{
// ---- report ----

namespace
{
// Limits printing only; further failures are still counted.
constexpr int kMaxFailuresPrintedPerCheck = 25;

double secondsNow() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

void printLine(const juce::String& text)
{
    std::fputs(text.toRawUTF8(), stdout);
    std::fputc('\n', stdout);
    // Flushed line by line because the crash handler writes straight to the descriptor, past
    // stdio. Text still in the buffer would otherwise be lost or come out after the crash line.
    std::fflush(stdout);
}

// Leaves out fields that are zero or empty, so 48000 and 512 alone give "48000 Hz, block size 512"
// and an unset Where gives an empty string.
juce::String whereText(const Where& where)
{
    juce::StringArray parts;
    if (where.sampleRate > 0.0)
        parts.add(juce::String(juce::roundToInt(where.sampleRate)) + " Hz");
    if (where.blockSize > 0)
        parts.add("block size " + juce::String(where.blockSize));
    if (where.parameter.isNotEmpty())
        parts.add("parameter \"" + where.parameter + "\"");
    if (where.detail.isNotEmpty())
        parts.add(where.detail);
    return parts.joinIntoString(", ");
}
} // namespace

void Report::beginCheck(int number, const juce::String& checkTitle)
{
    check = number;
    title = checkTitle;
    failuresThisCheck = 0;
    startSeconds = secondsNow();
    takeAllocationTraces(nullptr, 0); // each check judges only the allocations it caused
    printLine("[" + juce::String(number) + "] " + title);
    setCrashContext(number, "starting", {});
}

void Report::figure(const juce::String& text) { printLine("    " + text); }

void Report::fail(const juce::String& what, const Where& where)
{
    // Recorded before the print limit is applied, so a failure that is not printed still fails its
    // check.
    failedChecks.insert(check);
    ++failuresThisCheck;
    if (failuresThisCheck > kMaxFailuresPrintedPerCheck && !printAll)
        return;
    const auto at = whereText(where);
    printLine("    FAIL [" + juce::String(check) + "] " + title + ": " + what + (at.isEmpty() ? "" : " (" + at + ")"));
}

void Report::endCheck()
{
    const double seconds = secondsNow() - startSeconds;
    // With 30 failures, 25 were printed by fail() and this line accounts for the other 5.
    if (failuresThisCheck > kMaxFailuresPrintedPerCheck && !printAll)
        printLine("    ... and " + juce::String(failuresThisCheck - kMaxFailuresPrintedPerCheck) + " more failures");
    printLine("[" + juce::String(check) + "] " + (failuresThisCheck == 0 ? "PASS" : "FAIL") + "  " + title + "  ("
              + juce::String(seconds, 2) + " s)");
    // Check number 0 leaves the "in check" part out of the text, so a crash from here on is not
    // blamed on the check that just ended.
    setCrashContext(0, "between checks", {});
}

// ---- crash context ----

namespace
{
// Built ahead of time in static storage, so the signal handler only has to read it and needs no
// allocation.
char gCrashText[1024] = "starting";
// Indexed by signal number. The signals installed below all have numbers under 32; SIGSEGV, the
// highest of them on Linux, is 11.
struct sigaction gPreviousHandlers[32];

// Writes the prepared context, then hands the signal to whatever handler was there before, or to
// the default action, so the process still ends as it would have without the report.
void crashHandler(int signal, siginfo_t* info, void* context)
{
    // Only async-signal-safe calls here.
    const char header[] = "\nCRASH: signal ";
    (void)!::write(STDOUT_FILENO, header, sizeof(header) - 1);
    // Digits are made by hand because the printf family is not async-signal-safe. Signal 11 gives
    // "11 " and signal 6 gives "06 ".
    char number[4] = { char('0' + (signal / 10) % 10), char('0' + signal % 10), ' ', 0 };
    (void)!::write(STDOUT_FILENO, number, 3);
    (void)!::write(STDOUT_FILENO, gCrashText, std::strlen(gCrashText));
    (void)!::write(STDOUT_FILENO, "\n", 1);

    const auto& previous = gPreviousHandlers[signal];
    // The two handler forms share storage in struct sigaction, so the SA_SIGINFO flag decides
    // which of them may be called.
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr)
    {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    // An earlier SIG_IGN is treated like the default. The signal is blocked while this handler
    // runs, so the raise at the end takes effect when it returns.
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr)
    {
        previous.sa_handler(signal);
        return;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}
} // namespace

void setCrashContext(int check, const juce::String& what, const Where& where)
{
    const auto at = whereText(where);
    const auto text = (check > 0 ? "in check [" + juce::String(check) + "] " : juce::String()) + what
                      + (at.isEmpty() ? "" : " (" + at + ")");
    // Longer text is cut to 1023 characters and stays terminated, which the handler's strlen
    // depends on.
    std::snprintf(gCrashText, sizeof(gCrashText), "%s", text.toRawUTF8());
}

// Returns the live buffer, not a copy: the next setCrashContext changes what the pointer shows.
const char* crashContext() { return gCrashText; }

// Meant to be called once. A second call would save crashHandler as its own predecessor, and
// passing the signal on would then lead back to itself.
void installCrashReporter()
{
    for (int signal : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
    {
        struct sigaction action {};
        action.sa_sigaction = crashHandler;
        // SA_ONSTACK only matters on a thread that has set up an alternate signal stack; other
        // threads run the handler on their normal stack.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, &gPreviousHandlers[signal]);
    }
}

// ---- display ----

namespace
{
std::atomic<int> gXErrors { 0 };

// The kinds of X error seen: error code, request code and minor code, with their counts.
struct XErrorKind
{
    // -1 marks a free slot. A packed key is made of three unsigned bytes and so is never negative.
    std::atomic<int> key { -1 };
    std::atomic<int> count { 0 };
    // Filled by the first error of the kind alone; later ones only raise the count.
    void* frames[24];
    int depth = 0;
};
// Errors of a kind that finds all 16 slots taken still count in gXErrors but are not listed by
// kind.
XErrorKind gXErrorKinds[16];

// Returning lets the process carry on, where Xlib's default handler would print the error and
// exit.
int countXError(void*, void* event)
{
    gXErrors.fetch_add(1);
    const auto* error = static_cast<const XErrorEvent*>(event);
    // One byte each, with the error code on top. BadAtom (5) from GetProperty (20) with minor code
    // 0 packs to 0x051400.
    const int key = (int(error->error_code) << 16) | (int(error->request_code) << 8) | int(error->minor_code);
    for (auto& kind : gXErrorKinds)
    {
        // Reset for each slot, because a failed exchange overwrites it with the key it found.
        int expected = -1;
        // The slot either holds this key already, is free and claimed now, or was claimed for the
        // same key by another thread between the first two tests. Without the third test that
        // error would take a second slot.
        if (kind.key.load() == key || kind.key.compare_exchange_strong(expected, key) || kind.key.load() == key)
        {
            if (kind.count.fetch_add(1) == 0)
                kind.depth = backtrace(kind.frames, 24);
            break;
        }
    }
    return 0;
}
} // namespace

void prepareDisplay()
{
    const char* display = std::getenv("DISPLAY");
    // Without a display there is nothing to set up, and the harness goes on without X.
    if (display == nullptr || *display == 0)
        return;
    // Each framework copy in the process (ours, the plug-in's) saves the handler it finds and
    // puts it back when its display closes, so the first handler must be one that survives.
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    // Xlib is loaded at run time, so a machine without it simply skips this setup.
    if (xlib == nullptr)
        return;
    using InitThreads = int (*)();
    using SetErrorHandler = void* (*)(int (*)(void*, void*));
    // Called before the other Xlib functions used here, since Xlib's thread support has to be on
    // before a display is opened.
    if (auto initThreads = reinterpret_cast<InitThreads>(dlsym(xlib, "XInitThreads")))
        initThreads();
    if (auto setHandler = reinterpret_cast<SetErrorHandler>(dlsym(xlib, "XSetErrorHandler")))
        setHandler(countXError);

    // The framework looks up the atoms of the window manager's protocols only if they exist, and
    // then asks for window properties under atom None, each a BadAtom error. A desktop's window
    // manager made them long ago; a bare server for tests has none, so they are made here.
    using OpenDisplay = Display* (*)(const char*);
    using InternAtom = Atom (*)(Display*, const char*, Bool);
    auto open = reinterpret_cast<OpenDisplay>(dlsym(xlib, "XOpenDisplay"));
    auto intern = reinterpret_cast<InternAtom>(dlsym(xlib, "XInternAtom"));
    if (open == nullptr || intern == nullptr)
        return;
    // Never closed: a server resets, and forgets its atoms, when its last client leaves. Held
    // here, so that leak checkers see it is still in use.
    static Display* connection = nullptr;
    if ((connection = open(display)) != nullptr)
    {
        // False for the last argument of XInternAtom means the atom is created if it is missing,
        // which is the point of the loop.
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                                  "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                                  "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_TOOLTIP",
                                  "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
                                  "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_MAXIMIZED_VERT",
                                  "_NET_WM_STATE_MAXIMIZED_HORZ", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS" })
            intern(connection, name, False);
    }
}

int xErrorCount() { return gXErrors.load(); }

juce::String xErrorKinds()
{
    juce::StringArray kinds;
    for (const auto& kind : gXErrorKinds)
        if (const int key = kind.key.load(); key >= 0)
        {
            // Takes the packed key apart again: 0x051400 prints as "error 5, request 20.0".
            kinds.add(juce::String(kind.count.load()) + " x (error " + juce::String(key >> 16) + ", request "
                      + juce::String((key >> 8) & 0xff) + "." + juce::String(key & 0xff) + ")");
            // The first error of each kind with its call stack, to find what made it.
            if (std::getenv("VELMORA_VALIDATE_X_TRACE") != nullptr)
                backtrace_symbols_fd(kind.frames, kind.depth, STDOUT_FILENO);
        }
    return kinds.joinIntoString(", ");
}

// ---- what the instrument declares ----

const std::vector<ExpectedParameter>& expectedParameters()
{
    // Built once, on the first call. Plugin stores indices into this list as expectedIndex, so the
    // order, descriptor rows and then processor rows, is the same for every instance.
    static const std::vector<ExpectedParameter> list = [] {
        std::vector<ExpectedParameter> result;
        // Masking drops the top bit and does not negate: a hash of -2 becomes 0x7ffffffe.
        auto add = [&](const char* id, const char* name) {
            // The VST3 wrapper's id for a parameter: the hash of its string id, kept positive.
            const auto vstId = uint32_t(juce::String(id).hashCode()) & 0x7fffffffu;
            result.push_back({ id, name, vstId });
        };
        for (const auto& row : kDescriptorRows)
            add(row.id, row.name);
        for (const auto& row : kProcessorParamRows)
            add(row.id, row.name);
        return result;
    }();
    return list;
}

juce::String expectedPluginName() { return "Velmora"; }
int expectedProgramCount() { return 201; }

// ---- plug-in ----

namespace
{
// The JUCE VST3 wrapper's own parameters.
constexpr uint32_t kWrapperProgramId = 0x70727374;   // 'prst'
constexpr uint32_t kWrapperMidiCCFirstId = 0x6d636d00; // 'mdm*'
// 2080 ids in one run, so the constructor's range test accepts 0x6d636d00 up to and including
// 0x6d63751f.
constexpr uint32_t kWrapperMidiCCCount = 16 * 130;
constexpr uint32_t kWrapperBypassId = 0x62797073;    // 'byps'
} // namespace

// Takes ownership of both objects and sorts the instance's parameters into the wrapper's own ones
// and those the instrument declares, matching by VST3 id. The list is read from the instance
// itself, not from the fault wrapper.
Plugin::Plugin(std::unique_ptr<juce::AudioPluginInstance> loadedInstance,
               std::unique_ptr<juce::AudioPluginInstance> faultWrapper)
    : instance(std::move(loadedInstance)), wrapper(std::move(faultWrapper))
{
    std::map<uint32_t, int> expectedById;
    const auto& expected = expectedParameters();
    for (int i = 0; i < int(expected.size()); ++i)
        expectedById[expected[size_t(i)].vstId] = i;

    auto* bypass = instance->getBypassParameter();
    for (auto* parameter : instance->getParameters())
    {
        HostParameter host;
        host.parameter = parameter;
        auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter);
        // A parameter without a hosted id falls back to its index as text, so each entry has some
        // id to show in reports.
        const auto idText = withId != nullptr ? withId->getParameterID() : juce::String(parameter->getParameterIndex());
        // The hosted id is a decimal number as text. It is read as 64 bits and then narrowed, so a
        // value above the signed 32-bit range keeps its bits.
        host.vstId = uint32_t(idText.getLargeIntValue());
        host.id = idText;
        // Wrapper parameters are tested first, so an id in their ranges is not looked up among the
        // declared ones.
        if (parameter == bypass || host.vstId == kWrapperBypassId)
            host.kind = ParameterKind::bypass;
        else if (host.vstId == kWrapperProgramId)
            host.kind = ParameterKind::program;
        else if (host.vstId >= kWrapperMidiCCFirstId && host.vstId < kWrapperMidiCCFirstId + kWrapperMidiCCCount)
            host.kind = ParameterKind::midiCC;
        else if (auto it = expectedById.find(host.vstId); it != expectedById.end())
        {
            // Swaps the numeric text for the declared string id, which makes reports readable. A
            // parameter that matches nothing keeps its numeric text and the default expectedIndex.
            host.expectedIndex = it->second;
            host.id = expected[size_t(it->second)].id;
        }
        hostParameters.push_back(host);
    }
}

// The order matters: the editor goes while its processor still exists, the play head pointer is
// dropped because its owner is a BlockRunner, and the wrapper goes before the instance it refers
// to.
Plugin::~Plugin()
{
    closeEditor();
    processor().setPlayHead(nullptr);
    wrapper.reset();
    instance.reset();
}

// The pointers lead into hostParameters, so they are valid only while this Plugin lives and that
// vector is not changed.
std::vector<const HostParameter*> Plugin::pluginParameters() const
{
    std::vector<const HostParameter*> result;
    for (const auto& p : hostParameters)
        if (p.kind == ParameterKind::plugin)
            result.push_back(&p);
    return result;
}

bool Plugin::setMainOutput(const juce::AudioChannelSet& channels)
{
    auto layout = instance->getBusesLayout();
    if (layout.outputBuses.isEmpty())
        return false;
    // Only the first output bus changes; the other buses keep the layout just read.
    layout.outputBuses.getReference(0) = channels;
    if (!instance->setBusesLayout(layout))
        return false;
    // The wrapper has its own bus layout and must follow, or its channel count would differ from
    // the instance's.
    return wrapper == nullptr || wrapper->setBusesLayout(layout);
}

juce::AudioProcessorEditor* Plugin::openEditor()
{
    // An editor that is already open is returned as it is, so repeated calls do not make a second
    // window.
    if (window != nullptr)
        return editor;
    editor = processor().createEditorIfNeeded();
    if (editor == nullptr)
        return nullptr;
    window = std::make_unique<juce::DocumentWindow>("Velmora validator", juce::Colours::black, 0, true);
    window->setUsingNativeTitleBar(true);
    // The window does not own the editor; closeEditor deletes it.
    window->setContentNonOwned(editor, true);
    window->setTopLeftPosition(40, 40);
    window->setVisible(true);
    return editor;
}

void Plugin::closeEditor()
{
    if (window == nullptr)
        return;
    // Detached first, so the window is destroyed without still holding the editor as its content.
    window->clearContentComponent();
    window.reset();
    // Must come before the delete: the processor forgets its active editor here, and otherwise
    // createEditorIfNeeded would later return the deleted one.
    processor().editorBeingDeleted(editor);
    delete editor;
    editor = nullptr;
}

PluginLoader::PluginLoader(const Options& opts) : options(opts)
{
    // A relative path is taken from the working directory, and an absolute one is used as given.
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile(options.pluginPath);
    if (!bundle.exists())
    {
        loadError = "no plug-in bundle at " + options.pluginPath;
        return;
    }
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        loadError = "the VST3 format finds no plug-in in " + options.pluginPath;
        return;
    }
    // Copied, because the array frees its descriptions on return. If a bundle holds several types,
    // the first is used. After a failure description stays null, and create() then returns null
    // with loadError kept.
    description = std::make_unique<juce::PluginDescription>(*found[0]);
}

std::unique_ptr<Plugin> PluginLoader::create(double sampleRate, int blockSize)
{
    if (description == nullptr)
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription(*description, sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        loadError = error.isEmpty() ? juce::String("the instance could not be created") : error;
        return nullptr;
    }
    std::unique_ptr<juce::AudioPluginInstance> wrapper;
    // The wrapper refers to the plug-in object and not to the unique_ptr, so moving the pointer
    // into Plugin below leaves that reference valid.
    if (options.fault.isNotEmpty())
        wrapper = wrapWithFault(*instance, options.fault);
    return std::make_unique<Plugin>(std::move(instance), std::move(wrapper));
}

std::unique_ptr<Plugin> Session::create(double sampleRate, int blockSize)
{
    auto plugin = loader.create(sampleRate, blockSize);
    // The failure is already reported here, so a caller only has to stop when it gets null.
    if (plugin == nullptr)
        report.fail("no instance: " + loader.error(), { sampleRate, blockSize });
    return plugin;
}

// ---- transport and MIDI ----

juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const
{
    PositionInfo info;
    const auto position = samples.load(std::memory_order_relaxed);
    // Time and musical position are all derived from the sample count: 96000 samples at 48000 Hz
    // are 2 s, which at 120 bpm is quarter note 4.
    const double seconds = double(position) / lastRate;
    info.setBpm(bpm);
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 4, 4 });
    info.setTimeInSamples(position);
    info.setTimeInSeconds(seconds);
    info.setPpqPosition(seconds * bpm / 60.0);
    // A 4/4 bar lasts 240 / bpm seconds. At 2 s and 120 bpm one whole bar has passed, so the
    // current bar starts at quarter note 4.
    info.setPpqPositionOfLastBarStart(std::floor(seconds * bpm / 240.0) * 4.0);
    info.setIsPlaying(playing.load(std::memory_order_relaxed));
    return info;
}

// Called after each block is rendered, so during processBlock the position is that of the block's
// first sample.
void HostPlayHead::advance(int frames, double sampleRate)
{
    lastRate = sampleRate;
    samples.fetch_add(frames, std::memory_order_relaxed);
}

// fill() holds at most four notes at once, so the reserved space is not outgrown.
MidiPlayer::MidiPlayer(uint32_t seed) : random(seed) { held.reserve(16); }

int64_t MidiPlayer::interval(double meanSeconds)
{
    std::exponential_distribution<double> d(1.0 / meanSeconds);
    // Gaps are exponentially distributed around the mean; 0.08 s at 48000 Hz averages about 3840
    // samples. The added 1 makes each stream move forward, without which the loop in fill() might
    // not end.
    return 1 + int64_t(d(random) * sampleRate);
}

void MidiPlayer::fill(juce::MidiBuffer& midi, int frames)
{
    midi.clear();
    // Event times are absolute sample positions, and one at or past the end waits for a later
    // block. The same seed and rate therefore give the same events however the time is cut into
    // blocks.
    const int64_t end = now + frames;
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (;;)
    {
        // Picks the earliest of the four streams, so events enter the buffer in time order. On a
        // tie the note stream wins, then bend, wheel and pressure.
        int64_t* next = &noteAt;
        for (int64_t* t : { &bendAt, &wheelAt, &pressureAt })
            if (*t < *next)
                next = t;
        if (*next >= end)
            break;
        const int position = int(juce::jmax<int64_t>(0, *next - now));
        if (next == &noteAt)
        {
            // With one to three notes held, one note event in three is a release; with four held
            // it is always a release, which caps the polyphony.
            const bool release = !held.empty() && (held.size() >= 4 || uniform(0, 2) == 0);
            if (release)
            {
                const size_t which = size_t(uniform(0, int(held.size()) - 1));
                midi.addEvent(juce::MidiMessage::noteOff(1, held[which], juce::uint8(uniform(0, 127))), position);
                held.erase(held.begin() + long(which));
            }
            else
            {
                int note = uniform(24, 96);
                // Redrawn until it is not a held note, so each held entry stands for one sounding
                // note and one note-off ends it.
                while (std::find(held.begin(), held.end(), note) != held.end())
                    note = uniform(24, 96);
                // Velocity starts at 1 because a note-on with velocity 0 means note-off in MIDI.
                midi.addEvent(juce::MidiMessage::noteOn(1, note, juce::uint8(uniform(1, 127))), position);
                held.push_back(note);
                ++notes;
            }
            noteAt += interval(0.08);
        }
        else if (next == &bendAt)
        {
            midi.addEvent(juce::MidiMessage::pitchWheel(1, uniform(0, 16383)), position);
            bendAt += interval(0.015);
        }
        else if (next == &wheelAt)
        {
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, uniform(0, 127)), position);
            wheelAt += interval(0.02);
        }
        else
        {
            // With notes held, one pressure event in four is polyphonic aftertouch on one of them;
            // otherwise it is channel pressure.
            if (!held.empty() && uniform(0, 3) == 0)
                midi.addEvent(juce::MidiMessage::aftertouchChange(1, held[size_t(uniform(0, int(held.size()) - 1))],
                                                                  uniform(0, 127)),
                              position);
            else
                midi.addEvent(juce::MidiMessage::channelPressureChange(1, uniform(0, 127)), position);
            pressureAt += interval(0.025);
        }
        ++events;
    }
    now = end;
}

// Ends the held notes at frame 0. Bend, wheel and pressure stay where they were last sent, and the
// streams' next times are unchanged.
void MidiPlayer::releaseAll(juce::MidiBuffer& midi)
{
    midi.clear();
    for (int note : held)
        midi.addEvent(juce::MidiMessage::noteOff(1, note), 0);
    held.clear();
}

// ---- output ----

OutputProblem scanOutput(const juce::AudioBuffer<float>& buffer, int frames, float maxPeak, OutputStats& stats)
{
    OutputProblem problem;
    float blockPeak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer(c);
        for (int i = 0; i < frames; ++i)
        {
            const float v = x[i];
            const char* kind = nullptr;
            // NaN needs its own test because it compares false with any bound, and infinity comes
            // before the bound so that it is reported by name.
            if (std::isnan(v))
                kind = "NaN";
            else if (std::isinf(v))
                kind = "infinity";
            else if (std::fpclassify(v) == FP_SUBNORMAL)
                kind = "subnormal value";
            else if (std::fabs(v) > maxPeak)
                kind = "sample above the bound";
            // Keeps the first problem in scan order, which goes channel by channel: frame 100 of
            // channel 0 is reported ahead of frame 3 of channel 1.
            if (kind != nullptr && problem.kind == nullptr)
                problem = { kind, c, i, v };
            // Non-finite values stay out of the peak and the sum, since one NaN would spoil the
            // totals for the rest of the run.
            if (std::isfinite(v))
            {
                blockPeak = std::max(blockPeak, std::fabs(v));
                stats.sumSquares += double(v) * double(v);
            }
        }
        // Counted once per channel, unlike frames: 512 frames of stereo add 1024 samples and 512
        // frames.
        stats.samples += frames;
    }
    ++stats.blocks;
    stats.frames += frames;
    stats.peak = std::max(stats.peak, blockPeak);
    // 1.0e-5 is -100 dB relative to full scale; a block that stays at or below it counts as
    // silent.
    if (blockPeak > 1.0e-5f)
        ++stats.audibleBlocks;
    return problem;
}

juce::String describe(const OutputProblem& problem)
{
    if (problem.kind == nullptr)
        return {};
    return juce::String(problem.kind) + " in the output (channel " + juce::String(problem.channel) + ", frame "
           + juce::String(problem.frame) + ", value " + platform::generalText(problem.value, 7) + ")";
}

// ---- block runner ----

BlockRunner::BlockRunner(Plugin& p, int maxBlock, uint32_t seed) : player(seed), plugin(p)
{
    // At least eight channels are allocated, so a later change to a layout of up to eight outputs
    // needs no new buffer.
    buffer.setSize(juce::jmax(8, plugin.outputChannels()), juce::jmax(1, maxBlock));
    midi.ensureSize(16384);
    plugin.processor().setPlayHead(&playHead);
}

void BlockRunner::prepare(double sampleRate, int maxBlock)
{
    rate = sampleRate;
    prepared = maxBlock;
    player.setSampleRate(sampleRate);
    // Only grows, so preparing for a smaller block keeps the larger storage.
    if (buffer.getNumSamples() < maxBlock)
        buffer.setSize(buffer.getNumChannels(), maxBlock);
    // prepareToPlay alone: JUCE's VST3 host skips its re-setup when the rate and size were set
    // beforehand, and the plug-in would then keep buffers for the old size.
    plugin.processor().prepareToPlay(sampleRate, maxBlock);
}

void BlockRunner::release() { plugin.processor().releaseResources(); }

OutputProblem BlockRunner::run(int n, bool watch)
{
    player.fill(midi, n);
    return runWith(midi, n, watch);
}

// The MIDI player is not advanced, so notes it holds stay held and its next events are due as
// before. The play head still moves on.
OutputProblem BlockRunner::runSilentInput(int n, bool watch)
{
    midi.clear();
    return runWith(midi, n, watch);
}

OutputProblem BlockRunner::runWith(juce::MidiBuffer& events, int n, bool watch)
{
    // prepare() must have made room for n frames, because the block below points into this
    // storage.
    jassert(n <= buffer.getNumSamples());
    // As many channels as the current layout has, as a host passes them.
    const int channels = juce::jlimit(1, buffer.getNumChannels(), plugin.outputChannels());
    // Refers to the existing channel memory and allocates no audio data of its own.
    juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), channels, n);
    // Cleared so that a plug-in that writes nothing yields silence and not the previous block.
    block.clear();
    // The watch covers processBlock alone, so the harness's own MIDI generation and scanning are
    // not charged to the plug-in.
    if (watch)
        armRealtimeWatch();
    plugin.processor().processBlock(block, events);
    if (watch)
        disarmRealtimeWatch();
    playHead.advance(n, rate);
    return scanOutput(block, n, maxPeak, stats);
}

namespace
{
// Where a traced allocation happened, and whether it is one of the framework's own one-time
// allocations: the dynamic loader's thread-local block of a module on a thread's first use of
// it (the framework's thread_local variables), or the host side's VST3 hosting (this harness's
// framework copy) growing its parameter queues once per parameter it meets. Anything made
// inside the plug-in's code is not allowed.
struct Attribution
{
    bool allowed = false;
    juce::String text;
};

Attribution attribute(const AllocationTrace& trace)
{
    bool threadLocalBlock = false, inPlugin = false;
    juce::String firstPluginFrame, firstHostFrame;
    char** symbols = backtrace_symbols(trace.frames, trace.depth);
    // Frame 0 is the tracer, frame 1 the allocator hook.
    for (int f = 2; f < trace.depth; ++f)
    {
        Dl_info info {};
        if (dladdr(trace.frames[f], &info) == 0)
            continue;
        const juce::String file(info.dli_fname != nullptr ? info.dli_fname : "");
        if (info.dli_sname != nullptr && std::strcmp(info.dli_sname, "__tls_get_addr") == 0)
            threadLocalBlock = true;
        const juce::String frame = symbols != nullptr ? juce::String(symbols[f]) : juce::String();
        // A module loaded from inside a .vst3 bundle counts as plug-in code; one such frame
        // anywhere in the trace is enough.
        if (file.contains(".vst3/"))
        {
            inPlugin = true;
            if (firstPluginFrame.isEmpty())
                firstPluginFrame = frame;
        }
        else if (firstHostFrame.isEmpty() && !file.contains("libc.so") && !file.contains("libstdc++"))
            firstHostFrame = frame;
    }
    // backtrace_symbols returns one allocated block that holds the strings too, so a single free
    // is right.
    std::free(symbols);
    // Tested first, so a thread-local block is allowed even when plug-in frames lead to it.
    if (threadLocalBlock)
        return { true, "the dynamic loader's thread-local block, on this thread's first use of a thread_local of "
                       + juce::String(inPlugin ? "the plug-in's framework copy" : "a module") + " (once per thread)" };
    // The text carries the first host frame, so allocations from different host places are counted
    // apart.
    if (!inPlugin)
        return { true, "the host side's VST3 hosting, growing its parameter queues (once per parameter; "
                       + firstHostFrame + ")" };
    return { false, "inside the plug-in: " + firstPluginFrame };
}
} // namespace

void judgeAllocations(Session& s, int64_t allocations, const Where& where, const juce::String& during)
{
    AllocationTrace traces[64];
    const int traced = takeAllocationTraces(traces, 64);
    // Grouped by text, which includes the call site for plug-in code, so many allocations from one
    // place make one line with a count.
    std::map<juce::String, int> allowed, refused;
    for (int t = 0; t < traced; ++t)
    {
        const auto a = attribute(traces[t]);
        ++(a.allowed ? allowed : refused)[a.text];
    }
    for (const auto& [text, n] : allowed)
        s.report.figure("allowed: " + juce::String(n) + " allocation" + (n == 1 ? "" : "s") + " by " + text);
    for (const auto& [text, n] : refused)
        s.report.fail(juce::String(n) + " allocation" + (n == 1 ? "" : "s") + " on the audio thread " + during + ", " + text,
                      where);
    // What was not traced cannot be attributed and so is a failure: with 70 allocations and 64
    // traces, 6 are reported here.
    if (allocations > traced)
        s.report.fail(juce::String(allocations - traced) + " allocations on the audio thread " + during
                          + " beyond the ones traced (" + juce::String(traced) + ")",
                      where);
}

// Lock acquisitions, contended locks and semaphore waits are only printed. Allocations go on to be
// attributed, while condition waits and sleeps fail outright.
void judgeAudioThread(Session& s, const RealtimeCounts& c, int64_t blocks, const Where& where, const juce::String& during)
{
    s.report.figure("audio thread " + during + ": " + juce::String(blocks) + " blocks, "
                    + juce::String(int64_t(c.lockAcquisitions)) + " lock acquisitions, " + juce::String(int64_t(c.contendedLocks))
                    + " waited (longest " + juce::String(double(c.longestLockWaitNanos) / 1.0e3, 1) + " us), "
                    + juce::String(int64_t(c.semaphoreWaits)) + " semaphore waits, "
                    + juce::String(int64_t(c.allocations + c.newCalls)) + " allocations");
    if (c.allocations + c.newCalls > 0)
        judgeAllocations(s, int64_t(c.allocations + c.newCalls), where, during);
    if (c.conditionWaits > 0)
        s.report.fail("the audio thread waited on a condition variable " + juce::String(int64_t(c.conditionWaits)) + " times "
                          + during,
                      where);
    if (c.sleeps > 0)
        s.report.fail("the audio thread slept " + juce::String(int64_t(c.sleeps)) + " times " + during, where);
}

// Runs JUCE's message loop for about ms milliseconds, so timers, repaints and asynchronous calls
// get their turn. It must be called on the message thread.
void pumpMessages(int ms)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(juce::jmax(0, ms));
    // The test comes last, so messages are dispatched at least once even when ms is 0.
    do
    {
        // Short slices of at most 10 ms, so the end time is checked often.
        mm->runDispatchLoopUntil(juce::jmin(ms, 10));
    } while (juce::Time::getMillisecondCounter() < end);
}
} // namespace velmora::validate
