#pragma once
// The generic synthesizer processor: owns the engine host, the instrument graph's parameter
// tree, the undo history, the preset library, the settings file, the CV link and the engine's
// sound device; renders the host's blocks in control sub-blocks.

#include <functional>

#include "cvlink/cv_link.h"
#include "engine/mod_matrix.h"
#include "engine/sugar.h"
#include "presets/plugin_preset_manager.h"
#include "presets/preset_library_host.h"
#include "presets/store_manager.h"
#include "processor/engine_sound_device.h"
#include "processor/event_schedule.h"
#include "processor/learned_parameter_queue.h"
#include "processor/parameter_edits.h"
#include "processor/preview_phrase.h"
#include "common/user_settings.h"
#include "processor/synth_ui_protocol.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora
{
class InstrumentGraph;

// The host play head as one block saw it.
struct TransportInfo
{
    float bpm = 0.0f;
    float ppqPosition = 0.0f;    // -1 when the host gives none
    int64_t timeInSamples = 0;   // -1 when the host gives none
    bool isPlaying = false;
};

class SynthBaseProcessor : public SynthUIProtocol,
                           public juce::AudioProcessor,
                           public juce::MultiTimer,
                           public PresetLibraryHost
{
public:
    static constexpr int kCvPublishTimer = 0;
    // Learned parameters, a pending program, edits made without audio and the CV routing, all in
    // one tick: each timer of its own wakes the timer and message threads once more per period,
    // which is most of what an idle app costs. The editor shows values at this rate too.
    static constexpr int kHousekeepingTimer = 2;
    static constexpr int kCvPublishPeriodMs = 4000;
    static constexpr int kHousekeepingPeriodMs = 33;
    static constexpr int kRenderFrames = 512;

    SynthBaseProcessor(const juce::String& pluginCode, const juce::String& presetExtension);
    ~SynthBaseProcessor() override;

    // ---- SynthUIProtocol (called on the audio thread; the work runs on the message thread) ----
    void setParameter(const char* parameterId, float value) override;
    void selectPreset(int index) override;
    void notify(int code) override;

    // ---- own hooks ----
    // Applies a document's instrument attributes to the engine, the graph and the processor.
    virtual void readStateAttributes(const juce::ValueTree& tree) = 0;
    // Writes the instrument attributes; instance data only into the host's blob.
    virtual void writeStateAttributes(juce::ValueTree& tree, bool withInstanceData) = 0;
    virtual void transportStarted(float ppqPosition) {}
    virtual void transportMoved(float ppqPosition) {}
    // The per-sub-block parameter poll: every descriptor parameter's host value into the graph.
    virtual void applyParametersToGraph();
    // Brings an older document up to the current format, in place.
    virtual void upgradeStateTree(juce::ValueTree& tree) = 0;

    // ---- juce::AudioProcessor ----
    const juce::String getName() const override { return "Velmora"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    // The host's bypass: the engine goes on playing the MIDI it gets, silently, so that a key
    // released meanwhile does not sound on when the bypass ends.
    using juce::AudioProcessor::processBlockBypassed;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override; // the host's programs and the library's factory presets
    // The factory program of the current preset; 0 when the current preset is no factory program.
    int getCurrentProgram() override { return hostProgram.load(std::memory_order_relaxed); }
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void timerCallback(int timerId) override;

    // ---- accessors ----
    Sugar* getEngine() const { return engine.get(); }
    InstrumentGraph* getInstrumentGraph() const { return graph; }
    juce::AudioProcessorValueTreeState& getValueTreeState() const { return *valueTreeState; }
    ModMatrix* getModMatrix() const { return modMatrix.get(); }
    CVLink* getCVLink() const { return cvLink.get(); }
    PluginPresetManager& getPresetManager() override { return presetManager; }
    // The pack catalogue, its items read on first use (an instance without the store page open
    // keeps only the library's shared copy of the packs' presets). Message thread.
    ZNStoreManager& getStoreManager()
    {
        storeManager.loadItems();
        return storeManager;
    }
    // The same catalogue with its items left unread, for a view that reads them when first shown.
    ZNStoreManager& getStoreCatalogue() { return storeManager; }
    UserSettings& getSettings() override { return settings; }
    juce::UndoManager* getUndoManager() const override { return undoManager.get(); }
    // The user's parameter edits in the undo history; exists once the parameters do.
    ParameterEdits& getParameterEdits() const { return *parameterEdits; }
    EngineSoundDevice& getSoundDevice() { return soundDevice; }
    const TransportInfo& getTransport() const { return transport; }
    const juce::ValueTree& getDefaultState() const { return defaultState; }
    const juce::ValueTree& getLastAppliedState() const { return lastAppliedState; }
    // True exactly in the standalone application (a JUCE application object can be created).
    static bool isStandalone();

    void setTempo(float beatsPerMinute);
    float getTempo() const { return tempo.load(); }
    float getParameterValue(const juce::String& parameterId) const;
    void setParameterNow(const juce::String& parameterId, float plainValue);
    float getRawParameterValue(const juce::String& parameterId) const;

    // ---- kept listener (the editor's) ----
    void setKeptListener(juce::AudioProcessorListener* listener);
    void clearKeptListener();
    juce::AudioProcessorListener* getKeptListener() const { return keptListener; }
    void callWithListenerDetached(std::function<void()> function);

    // ---- programs and state ----
    int getNumFactoryPresets() const { return static_cast<int>(factoryPresets.size()); }
    // Parsed factory document n (owned by the caller); null outside 0..count-1 or when absent.
    std::unique_ptr<juce::XmlElement> getFactoryPresetXml(int index) const override;
    std::unique_ptr<juce::XmlElement> getFactoryPresetOuterXml(int index) const override;
    // The built-in programs' records are made once for every instance in the process.
    std::shared_ptr<const std::vector<PresetRecord>> getFactoryPresetRecords() override;
    uint32_t arriveWholeState() override { return drawProgramTicket(); }
    // Applies a whole state on the calling thread (never the audio thread): the graph is held
    // in a preset change while metadata, CV routing, parameter values and the document's
    // attributes are replaced. Values are checked before they reach a parameter. False, and
    // nothing changed, when a change that arrived after `arrival` (0: now) was applied first.
    bool applyStateTree(const juce::ValueTree& tree, uint32_t arrival) override;
    bool applyStateTree(const juce::ValueTree& tree) { return applyStateTree(tree, 0); }
    // The preset library's document: parameter values and instrument attributes only.
    juce::ValueTree createStateTree() override;
    // The parameter state with every current value, as a deep copy; a state applied on another
    // thread and not yet installed counts. On the message thread the live tree is untouched.
    juce::ValueTree copyParameterState() override;
    // Message thread: the live tree, with a state applied meanwhile on another thread in place.
    juce::ValueTree getLiveParameterState() override;
    bool resetToInitState() override;
    bool applyInitState();
    // The value a knob returns to: from the last applied document or the Init document.
    float getResetValue(const juce::String& parameterId, bool fromLastApplied) const;
    // Serialises whole-state operations (host restore, preset loads, audition, layer copies)
    // between the host's threads and the message thread. Recursive.
    std::recursive_mutex& getStateMutex() const { return stateMutex; }

    // ---- audition ----
    // A document starts or replaces an audition, null ends it. Message thread.
    void previewPreset(const juce::XmlElement* document) override;
    void startPreview(const juce::XmlElement& document);
    float getPreviewValue(const juce::String& parameterId) const;
    bool isPreviewActive() override { return previewActive.load(); }
    const PreviewPhrase& getPreviewPhrase() const { return previewPhrase; }

    // ---- the rest of what the preset library needs ----
    juce::String getPluginCode() override { return pluginCode; }
    bool loadsMappingFromPreset() override { return engine != nullptr && engine->getLoadMappingFromPreset(); }
    juce::Component* getDialogParent() override { return getActiveEditor(); }

    // The current preset record's identity key and source index as the saved state carries
    // them; a state applied on another thread counts before the message thread has taken it.
    juce::String getCurrentPresetKey() const;
    int getCurrentSourceIndex() const;
    void setCurrentPresetKey(const juce::String& key);
    void setCurrentSourceIndex(int index);

    // ---- learned controllers ----
    // Message thread: hands the queued learned-controller changes to the host parameters, the
    // latest value of each parameter once. The timer calls it; tests may call it directly.
    void drainLearnedParameters();
    // Message thread (the same timer): selects the program a MIDI program change asked for.
    void takePendingProgram();
    // A MIDI program change arrived and has not yet been applied or dropped: a selection the host
    // makes now is its last word even where it names the program shown.
    bool isProgramChangeWaiting() const { return pendingProgram.load(std::memory_order_acquire) != kNoPendingProgram; }
    // Audio thread: a host's change of one of our parameters, taken without a lock (the VST3
    // wrapper's path). False for a parameter that is not ours.
    bool takeHostValue(juce::AudioProcessorParameter& parameter, float normalisedValue) noexcept;
    // Message thread (the same timer): the listeners of the parameters the host changed on the
    // audio thread are told, and the tree takes the values.
    void passOnHostValues();
    // Message thread: called at the end of every housekeeping tick, so that an editor's own
    // refresh rides that wake-up instead of one more timer. One at a time: the latest owner's;
    // an owner's removal leaves a later owner's in place.
    void setHousekeepingFollower(const void* owner, std::function<void()> follower)
    {
        housekeepingOwner = owner;
        housekeepingFollower = std::move(follower);
    }
    void removeHousekeepingFollower(const void* owner)
    {
        if (owner != housekeepingOwner)
            return;
        housekeepingOwner = nullptr;
        housekeepingFollower = nullptr;
    }
    // Message thread: while a driver is set, its calls to runHousekeeping() replace the timer's
    // ticks (an editor on screen drives them from its display's vertical-blank callback, which
    // wakes the message thread anyway) and the timer only watches, every kDriverWatchMs: a
    // driver silent that long (a window taken off screen without notice) is dropped and the
    // timer ticks again. Removing the driver restarts the ticks at once.
    static constexpr int kDriverWatchMs = 500;
    void setHousekeepingDriver(const void* driver);
    void removeHousekeepingDriver(const void* driver);
    bool isHousekeepingDriven() const { return housekeepingDriver != nullptr; }
    bool isHousekeepingDrivenBy(const void* driver) const { return driver != nullptr && housekeepingDriver == driver; }
    // One housekeeping tick, as the timer runs it.
    void runHousekeeping();

    // Writes the MIDI channels into the settings file through a second settings object.
    static void saveMidiChannels(int inputChannel, int outputChannel);

    // Base name of the shared CV segment for processors created from now on in this process
    // (tests keep their instances apart from each other and from real hosts).
    static void setCvSegmentBaseName(const std::string& baseName);

    // ---- the engine without audio ----
    // An audio callback ended a block since the previous call, or within the last kAudioIdleMs.
    // Audio counts as stopped only when a look finds no new block and the last one is old.
    static constexpr int kAudioIdleMs = 250;
    bool isAudioRunning() const;
    // With no audio running, carries out the modulation commands the editor queued (the audio
    // thread does so before each block), so that edits take effect and show without an audio
    // device. The audio thread is kept out meanwhile (a block that starts then is silent, never
    // waits). Message thread; the processor's timer calls it. Returns whether it ran.
    bool applyEditsWithoutAudio();

    // out[i] = source[2 i] + addend[i]: one channel of an interleaved stereo render.
    static void mixRenderIntoChannel(const float* source, float* destination, const float* addend, int count);

protected:
    // Builds the engine host on the instrument graph, starts it and wires the CV link, the
    // modulation matrix, the timers and the device's protocol target.
    void setupEngine(InstrumentGraph& instrument, const juce::String& settingsName, const juce::String& patchName,
                     const juce::String& applicationName);
    // Creates the parameter tree from the layout and caches what the audio thread reads.
    void createValueTreeState(juce::AudioProcessorValueTreeState::ParameterLayout layout);
    void loadDefaultState();
    // The values `document` gives the host parameters, as reset values.
    void keepLastAppliedValues(const juce::ValueTree& document);
    // True when the factory programs are the documents built into the program, which every
    // instance shares.
    bool hasBuiltInFactoryPresets() const;
    void readPlayHead();
    // The state just applied is factory program `index` (the start-up sound): the host shows it.
    void showFactoryProgram(int index);
    // Stops posted calls and timers from reaching this processor; the derived destructor calls
    // it first.
    void detachPostedCalls();

    // The document as the parameter state will hold it: known parameters get checked values
    // (non-finite: default; else clamped and snapped), a parameter the document lacks gets a
    // child with its current value, later duplicates are dropped. childOf: each host
    // parameter's child index.
    juce::ValueTree prepareParameterDocument(const juce::ValueTree& document, std::vector<int>& childOf);
    // Message thread: the parameter state takes over the document's properties and children,
    // without undo.
    void replaceParameterState(const juce::ValueTree& document);
    // Another thread: the parameters take the document's values now; the tree follows on the
    // message thread.
    void applyParameterValuesLater(const juce::ValueTree& document);
    void installPendingState(uint64_t generation);
    // Message thread: a state applied on another thread reaches the tree before it is read.
    void settlePendingState();
    // Whether this thread may touch the value tree and the undo history.
    static bool ownsParameterTree();
    // The CV link's part of a document; the properties it consumes are removed from `tree`.
    void readCvState(juce::ValueTree& tree);

    // Raw host value of a parameter as the audio thread reads it.
    static float hostValue(const std::atomic<float>* raw) { return raw != nullptr ? raw->load(std::memory_order_relaxed) : 0.0f; }

    // ---- members (destroyed in reverse order) ----
    std::atomic<float> tempo { 120.0f };
    std::unique_ptr<juce::UndoManager> undoManager;
    InstrumentGraph* graph = nullptr;
    juce::String pluginCode;
    juce::AudioProcessorListener* keptListener = nullptr;
    // Counts the changes of the polled host values (on whichever thread sets them), after the
    // value the audio thread reads has been stored. Outlives the parameter tree that calls it.
    struct HostValueChanges final : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged(const juce::String&, float) override { count.fetch_add(1, std::memory_order_acq_rel); }
        std::atomic<uint32_t> count { 0 };
    } hostValueChanges;
    std::unique_ptr<juce::AudioProcessorValueTreeState> valueTreeState;
    std::unique_ptr<ParameterEdits> parameterEdits;
    std::unique_ptr<CVLink> cvLink;
    std::unique_ptr<ModMatrix> modMatrix;
    UserSettings settings;
    // The Init document's tree: one for every instance in the process built from the same
    // document, so it is only read or copied, never changed. The owner keeps the shared one alive.
    juce::ValueTree defaultState;
    std::shared_ptr<const juce::ValueTree> defaultStateOwner;
    // The last applied document's root properties, and the value it gave each host parameter
    // (in hostParameters' order, 0 where it gave none): what a reset to the preset's value takes.
    juce::ValueTree lastAppliedState;
    std::vector<float> lastAppliedValues;
    juce::ValueTree previewValues;
    PreviewPhrase previewPhrase;
    std::vector<const char*> factoryPresets;
    PluginPresetManager presetManager;
    ZNStoreManager storeManager;
    std::unique_ptr<Sugar> engine;
    EngineSoundDevice soundDevice;
    alignas(16) float renderBuffer[2 * kRenderFrames] {};
    TransportInfo transport;
    TransportInfo previousTransport;
    std::atomic<bool> previewActive { false };

private:
    const void* housekeepingOwner = nullptr;
    std::function<void()> housekeepingFollower;
    const void* housekeepingDriver = nullptr;
    juce::uint32 lastDrivenMs = 0;
    void housekeepingTick();
    // The timer was started (the parameters exist) and not yet stopped for good.
    bool housekeepingLive = false;
    // What a posted call needs to find its processor; cleared before the processor goes away.
    struct Lifetime
    {
        std::mutex mutex;
        SynthBaseProcessor* owner = nullptr;
    };

    // Descriptor parameters in descriptor order with the host values they poll.
    struct PolledParam
    {
        Param* param = nullptr;
        std::atomic<float>* hostValue = nullptr;
        juce::Identifier id;
    };

    void processBlockUnchecked(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    // Any thread: one of our parameters and the value the audio thread polls from it take a
    // normalised value at once, without a lock; its listeners are told later.
    void storePolledValue(juce::RangedAudioParameter& parameter, float normalisedValue) noexcept;

    std::shared_ptr<Lifetime> lifetime;
    std::vector<PolledParam> polledParams;
    // The host and graph change counts the last full poll saw (audio thread), and whether the
    // next poll must run in full whatever the counts say (at the start, after an audition).
    uint32_t polledHostChanges = 0;
    uint32_t polledGraphChanges = 0;
    bool fullPollDue = true;
    // Host parameters in layout order, and their positions by id.
    std::vector<juce::RangedAudioParameter*> hostParameters;
    std::unordered_map<std::string, int> hostParameterIndex;
    mutable std::recursive_mutex stateMutex;
    // A state applied off the message thread, until the message thread installs it, with the
    // preset record changes it brings (the library's record is the message thread's).
    juce::ValueTree pendingState;
    uint64_t pendingGeneration = 0;
    struct PendingRecord
    {
        bool active = false;
        juce::ValueTree metadata;
        std::optional<juce::String> key;
        std::optional<int> sourceIndex;
    } pendingRecord;
    // Programs the host selected on a thread of its own are undo steps as programs selected on the
    // message thread are; the history is the message thread's, so the step is filed when that
    // thread installs the state: back to the state before the earliest selection not yet
    // installed. A host restore there clears the history instead, as it does on the message thread.
    struct PendingProgramLoad
    {
        PackedState before;
        juce::String previousName;
        juce::String newName;
    };
    std::optional<PendingProgramLoad> pendingProgramLoad;
    bool pendingRestore = false;
    void notePendingProgramLoad(const juce::String& newName);
    void setPresetMetadataFromState(const juce::ValueTree& tree);

    // The instrument attributes (without instance data) as they were when the running audition
    // started, or as a state applied during it left them: what saves hold and what the
    // audition's end restores.
    juce::ValueTree committedAttributes;
    void keepCommittedAttributes();
    // writeStateAttributes, with the committed attributes in place of the auditioned ones.
    void writeCommittedAttributes(juce::ValueTree& tree, bool withInstanceData);

    // Audition values for the audio thread, in polledParams order.
    PreviewValueExchange previewExchange;
    const PreviewValueBlock* blockPreviewValues = nullptr; // audio thread, this block's

    // Learned-controller changes: queued on the audio thread, coalesced on the message thread.
    LearnedParameterQueue learnedChanges;
    // Host changes taken on the audio thread, whose listeners are told on the message thread; the
    // value each parameter's raw value is read from, in hostParameters' order.
    LearnedParameterQueue hostValueChangesToPass;
    std::vector<std::atomic<float>*> hostRawValues;
    std::vector<uint8_t> hostValueSeen;
    std::vector<int> hostValueOrder;
    // Whole states from every source pass one gate, in the order they arrived: each draws a
    // ticket when it arrives (a MIDI program change on the audio thread, the host's selections and
    // restores on whichever thread calls, loads, undo and redo on the message thread), and
    // applyStateTree applies it, under the state lock, only when no change that arrived later has
    // been applied already, so the last one wins. Drawing never waits; tickets compare by serial
    // arithmetic, so they may wrap (0 is never drawn: it stands for "arrives now").
    std::atomic<uint32_t> programTickets { 0 };
    uint32_t appliedProgramTicket = 0; // under stateMutex
    uint32_t drawProgramTicket()
    {
        uint32_t ticket = 0;
        while (ticket == 0)
            ticket = programTickets.fetch_add(1, std::memory_order_acq_rel) + 1;
        return ticket;
    }
    // Under stateMutex: whether no change that arrived after `ticket` has been applied.
    bool isLatestArrival(uint32_t ticket) const;
    // Under stateMutex: the same, and the change holding `ticket` then is the latest applied.
    bool admitProgramChange(uint32_t ticket);
    // The host's program number follows the current state at once, whoever asked for it: the
    // factory program it was applied as, else the current record's when that is one, else 0.
    void publishHostProgram();
    int stateFactoryProgram = -1; // under stateMutex; -1 after any other whole state
    // A program change from MIDI (audio thread) waits here for the message thread's timer with its
    // ticket: the latest one wins, and posting it neither allocates nor locks. It stays here until
    // it has been applied or dropped.
    static constexpr uint64_t kNoPendingProgram = ~uint64_t(0);
    std::atomic<uint64_t> pendingProgram { kNoPendingProgram };
    // Who works the engine now: nobody, the audio thread (a block) or the message thread (edits
    // applied without audio). Taken with a compare-and-exchange that never waits.
    enum EngineTurn : int
    {
        engineFree = 0,
        engineAudio = 1,
        engineMessage = 2
    };
    std::atomic<int> engineTurn { engineFree };

    // Tells the host when another preset becomes current, so that its program display follows
    // presets chosen in the editor as well as its own program changes.
    struct HostProgramDisplay final : PresetChangeListener
    {
        explicit HostProgramDisplay(SynthBaseProcessor& p) : processor(p) {}
        void presetChanged(const juce::String&) override { processor.currentPresetChanged(); }
        SynthBaseProcessor& processor;
    };
    void currentPresetChanged();
    std::atomic<int> hostProgram { 0 };
    HostProgramDisplay hostProgramDisplay { *this };
    void noteBlockEnded();
    // Monotonic milliseconds at the end of the latest block; 0 before the first.
    std::atomic<uint64_t> lastBlockMs { 0 };
    // Blocks ended so far, and the count isAudioRunning() saw last.
    std::atomic<uint64_t> blocksEnded { 0 };
    mutable std::atomic<uint64_t> blocksSeen { 0 };
    std::vector<float> learnedLatest;
    std::vector<int> learnedOrder;
    std::vector<uint8_t> learnedSeen;
    // Samples rendered so far; the sample position when the host reports none.
    int64_t renderedSamples = 0;
    // The host's position in quarter notes at the start of the block (-1: none), the position
    // the next block starts at when the transport runs on, the sample position the grid of the
    // synced modulators' settings starts from (where the transport started or last jumped) and
    // the one they were last set at.
    double hostBeat = -1.0;
    double expectedBeat = -1.0;
    int64_t beatGridOrigin = 0;
    // A host position this far from where the last block ended is a jump (a loop, a locate).
    static constexpr double kBeatJump = 1.0e-3;
    static constexpr int64_t kBeatGridFrames = 256;
    // The host's MIDI messages still to reach the engine, carried from block to block.
    EventSchedule eventSchedule;
    bool previewWasActive = false;
    bool hostGavePosition = false;
    // The host reported a position in quarter notes; -1 in `transport` is then a real position.
    bool hostGaveBeat = false;
};
} // namespace velmora
