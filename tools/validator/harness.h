#pragma once
// The validator's host: loads the built VST3 bundle through JUCE's VST3 hosting as a host would,
// plays it, and reports per check what passed, the figures measured and every failure with the
// sample rate, block size and parameter it happened at.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace velmora::validate
{
inline constexpr int kNumChecks = 11;
inline constexpr int kMaxStrictness = 5;

struct Options
{
    juce::String pluginPath;
    int strictness = kMaxStrictness;
    uint32_t seed = 20240611;
    std::set<int> checks; // empty: all
    juce::String fault;   // injected fault, for testing the harness itself
    float maxPeak = 8.0f; // +18 dBFS: anything louder is a runaway, not a sound
    double checkTimeoutSeconds = 300.0;
    bool timeoutGiven = false; // --timeout given: it holds as it stands for every check
    bool verbose = false;  // print every failure
    bool keepHome = false; // run with the user's HOME instead of a scratch one
    int hostileCases = 1000; // damaged states given by check 10
    bool hostLocale = false; // run under the locale the environment names, as Qt and GTK hosts do
    int loadTimes = 0;       // instances whose load is timed instead of running the checks
};

// Where a failure happened; fields left at zero/empty are not printed.
struct Where
{
    Where() = default;
    Where(double rate, int block, juce::String parameterId = {}, juce::String more = {})
        : sampleRate(rate), blockSize(block), parameter(std::move(parameterId)), detail(std::move(more))
    {
    }
    double sampleRate = 0.0;
    int blockSize = 0;
    juce::String parameter;
    juce::String detail;
};

class Report
{
public:
    bool printAll = false; // every failure, not only the first of each check
    void beginCheck(int number, const juce::String& title);
    // A figure measured by the check, printed under it.
    void figure(const juce::String& text);
    void fail(const juce::String& what, const Where& where = {});
    // Ends the check; prints PASS or FAIL with its time.
    void endCheck();
    bool failed() const { return !failedChecks.empty(); }
    const std::set<int>& failures() const { return failedChecks; }

private:
    int check = 0;
    juce::String title;
    int failuresThisCheck = 0;
    double startSeconds = 0.0;
    std::set<int> failedChecks;
};

// Makes Xlib safe for the several threads and framework copies that use it here (a GUI host
// application does the same): thread support, and an X error handler that counts errors instead
// of Xlib's default, which ends the process. Does nothing without a display.
void prepareDisplay();
int xErrorCount();
// The X errors seen, by kind: "N x (error E, request R.M)".
juce::String xErrorKinds();

// The text a crash or time-out prints: the check and what it was doing.
void setCrashContext(int check, const juce::String& what, const Where& where);
const char* crashContext();
void installCrashReporter();

// ---- the loaded plug-in ----

// Parameter ids as the instrument's layout declares them, and the VST3 id JUCE's wrapper gives each.
struct ExpectedParameter
{
    juce::String id;
    juce::String name;
    uint32_t vstId;
};
const std::vector<ExpectedParameter>& expectedParameters();
juce::String expectedPluginName();
int expectedProgramCount();

enum class ParameterKind
{
    plugin,   // one of the instrument's own
    bypass,   // added by the wrapper
    program,  // added by the wrapper
    midiCC,   // the wrapper's hidden MIDI controller parameters
};

struct HostParameter
{
    juce::AudioProcessorParameter* parameter = nullptr;
    ParameterKind kind = ParameterKind::plugin;
    juce::String id; // the instrument's id when known, else the VST3 id in decimal
    uint32_t vstId = 0;
    int expectedIndex = -1; // position in expectedParameters(), -1 when not one of them
};

class Plugin
{
public:
    // `processor` is what the harness drives (the instance, or a fault-injecting wrapper round it);
    // `instance` is the loaded VST3 instance, whose parameters the host sees.
    Plugin(std::unique_ptr<juce::AudioPluginInstance> loaded, std::unique_ptr<juce::AudioPluginInstance> wrapper);
    ~Plugin();

    juce::AudioPluginInstance& processor() { return wrapper ? *wrapper : *instance; }
    juce::AudioPluginInstance& loaded() { return *instance; }
    const std::vector<HostParameter>& parameters() const { return hostParameters; }
    // The instrument's own parameters (not the wrapper's), those the checks automate.
    std::vector<const HostParameter*> pluginParameters() const;

    int outputChannels() { return juce::jmax(processor().getTotalNumOutputChannels(), processor().getTotalNumInputChannels()); }
    // Sets the main output's channel layout on the instance (and on a wrapper round it).
    bool setMainOutput(const juce::AudioChannelSet& channels);

    juce::AudioProcessorEditor* openEditor(); // in a window on the desktop
    void closeEditor();

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioPluginInstance> wrapper;
    std::vector<HostParameter> hostParameters;
    std::unique_ptr<juce::DocumentWindow> window;
    juce::AudioProcessorEditor* editor = nullptr;
};

class PluginLoader
{
public:
    explicit PluginLoader(const Options& options);
    bool found() const { return description != nullptr; }
    const juce::PluginDescription& describe() const { return *description; }
    juce::String error() const { return loadError; }
    // A new instance, wrapped when a fault is injected; null with error() set on failure.
    std::unique_ptr<Plugin> create(double sampleRate, int blockSize);

private:
    const Options& options;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    juce::String loadError;
};

// ---- playing ----

// The host's transport: playing at 120 bpm from the start, advanced by the caller per block.
class HostPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;
    void advance(int frames, double sampleRate);
    void setPlaying(bool shouldPlay) { playing = shouldPlay; }
    void rewind() { samples = 0; }

private:
    std::atomic<int64_t> samples { 0 };
    std::atomic<bool> playing { true };
    double bpm = 120.0;
    double lastRate = 44100.0;
};

// Random playing: notes with random velocities (at most four held), pitch bend, mod wheel and
// channel pressure, at rates in time that do not depend on the block size.
class MidiPlayer
{
public:
    explicit MidiPlayer(uint32_t seed);
    void setSampleRate(double rate) { sampleRate = rate; }
    // Events for the next `frames` frames; the buffer is cleared first and keeps its storage.
    void fill(juce::MidiBuffer& midi, int frames);
    // Note-offs for every held note at position 0.
    void releaseAll(juce::MidiBuffer& midi);
    int notesPlayed() const { return notes; }
    int eventsSent() const { return events; }

private:
    std::mt19937 random;
    double sampleRate = 44100.0;
    int64_t noteAt = 0, bendAt = 0, wheelAt = 0, pressureAt = 0, now = 0;
    std::vector<int> held;
    int notes = 0, events = 0;
    int64_t interval(double meanSeconds);
};

struct OutputProblem
{
    const char* kind = nullptr; // null when the block is fine
    int channel = 0;
    int frame = 0;
    float value = 0.0f;
};

// Running figures of the output.
struct OutputStats
{
    int64_t blocks = 0;
    int64_t frames = 0;
    int64_t audibleBlocks = 0;
    float peak = 0.0f;
    double sumSquares = 0.0;
    int64_t samples = 0;
    double rms() const { return samples > 0 ? std::sqrt(sumSquares / double(samples)) : 0.0; }
};

// Checks one block: NaN, infinity, a subnormal value or a sample above the bound.
OutputProblem scanOutput(const juce::AudioBuffer<float>& buffer, int frames, float maxPeak, OutputStats& stats);

// Runs blocks on the calling thread with a preallocated buffer; nothing it does between
// processBlock calls happens inside the real-time watch.
class BlockRunner
{
public:
    BlockRunner(Plugin& plugin, int maxBlock, uint32_t seed);
    void prepare(double sampleRate, int maxBlock); // prepareToPlay on the calling (message) thread
    void release();
    // One block of `frames` frames with the player's MIDI; returns the problem found, if any.
    // `watch` arms the real-time watch around processBlock.
    OutputProblem run(int frames, bool watch = false);
    // A block with no MIDI at all.
    OutputProblem runSilentInput(int frames, bool watch = false);
    OutputProblem runWith(juce::MidiBuffer& midi, int frames, bool watch);

    double sampleRate() const { return rate; }
    int preparedBlock() const { return prepared; }
    OutputStats stats;
    MidiPlayer player;
    HostPlayHead playHead;
    float maxPeak = 8.0f;

private:
    Plugin& plugin;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    double rate = 44100.0;
    int prepared = 0;
};

// Pumps the message loop for `ms` milliseconds.
void pumpMessages(int ms);

juce::String describe(const OutputProblem& problem);

// A session shared by the checks.
struct Session
{
    const Options& options;
    Report& report;
    PluginLoader& loader;
    int level() const { return options.strictness; }
    std::unique_ptr<Plugin> create(double sampleRate, int blockSize);
};

struct RealtimeCounts;
// What the audio thread did while other threads worked on the plug-in, as a figure; waiting for
// another thread (a condition variable) or sleeping fails the check. Lock waits are only counted:
// the short locks a plug-in may take can meet their holder.
void judgeAudioThread(Session& s, const RealtimeCounts& counts, int64_t blocks, const Where& where,
                      const juce::String& during);

// Fails on each allocation of the watched audio thread (traced by the real-time watch) other
// than the framework's own one-time ones, which it names as allowed.
void judgeAllocations(Session& s, int64_t allocations, const Where& where, const juce::String& during);

// The checks, in the order the harness runs them.
void checkPluginInfo(Session&);        // 1
void checkProcessing(Session&);        // 2
void checkRateChanges(Session&);       // 3
void checkAutomation(Session&);        // 4
void checkState(Session&);             // 5
void checkThreadSafety(Session&);      // 6
void checkRealtime(Session&);          // 7
void checkEditor(Session&);            // 8
void checkTwoInstances(Session&);      // 9
void checkDamagedStates(Session&);     // 10
void checkHostileFiles(Session&);      // 11

// ---- fault injection (testing the harness) ----
// Faults: "nan", "subnormal", "loud", "silent", "allocate", "wait", "print", "state", "leak", "shared".
bool isKnownFault(const juce::String& fault);
juce::StringArray knownFaults();
std::unique_ptr<juce::AudioPluginInstance> wrapWithFault(juce::AudioPluginInstance& instance, const juce::String& fault);
} // namespace velmora::validate
