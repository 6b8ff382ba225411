#pragma once
// The note engine inside SynthNode: 18 key slots, the choice of the voice
// (lane) that plays each key, voice stealing and hand-back, Hold, per-key
// expression routing, and the arpeggiator.
//
// Threads: everything runs on the audio thread, except the two requests
// resetVoiceAllocation() and rebuildVoices(), which any thread may make (the
// instrument's mode and mono/poly setters, a state restore). They are handed
// over through an atomic mask and carried out by the audio thread before the
// next event or block, so the allocator's state is only ever touched there.

#include "engine/arp_params.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

namespace velmora
{
class Graph;
struct EngineTiming;
class VoiceExpressionGroup;

struct KeySlot
{
    uint8_t active = 0; // 1 while the key is down (or latched)
    int16_t slotNumber = 0;
    int16_t voice = -1; // the voice the key was last given
    float note = 0.0f;
    float bend = 0.0f; // semitones
    float velocity = 0.0f;
    float pressure = 0.0f;
    float thirdDimension = 0.0f;
    float size = 0.0f;
    uint8_t held = 0; // latched by Hold

    void reset(int slot)
    {
        *this = KeySlot();
        slotNumber = static_cast<int16_t>(slot);
    }
};

// Key slots with the voice order and owners, in fixed-size arrays.
class KeySlotTable
{
public:
    static constexpr int kKeys = 18;
    static constexpr int kMaxVoices = 4; // one voice per lane

    explicit KeySlotTable(Graph* graph);

    // Voice order 0, 1, ... for the current voice count (1, 0, ... in mode 3);
    // every owner cleared. Takes the voice count and the mode from the graph.
    void rebuild();
    int ownerOfVoice(int voice) const;
    int chooseVoice(int key);
    bool assignVoice(int key, int voice);
    // Frees the key and hands its voice on; returns the voice it had (-1 none).
    int releaseKey(int key);

    bool isVoiceOpen(int voice) const;
    int getMode() const { return mode; }

    Graph* graph = nullptr;
    int voiceCount = 0;
    int16_t voiceOrder[kMaxVoices] = {}; // least recently taken first
    int voiceOrderCount = 0;
    int16_t keyOrder[kKeys] = {}; // least recently assigned first
    KeySlot keys[kKeys];
    int32_t voiceOwner[kMaxVoices] = { -1, -1, -1, -1 };
    // The voice-allocation mode, read from the graph at each rebuild: the
    // mode setters always rebuild after storing a new mode.
    int mode = 0;

private:
    int takeVoice(int voice);
    void moveVoiceToFront(int voice);
    void moveVoiceToEnd(int voice);
    bool removeVoice(int voice);
    void moveKeyToEnd(int key);
};

class KeyBoard
{
public:
    static constexpr int kHistory = 9;
    static constexpr int kHeldNotesMax = 32;

    KeyBoard(Graph* graph, VoiceExpressionGroup* voices, ArpParameters* arpParameters);
    virtual ~KeyBoard() = default;

    KeyBoard(const KeyBoard&) = delete;
    KeyBoard& operator=(const KeyBoard&) = delete;

    // ---- virtual operations ----
    // Arpeggiator settings back to their defaults.
    virtual void reset();
    // Plays / ends one arpeggiated note on the arpeggiator's voice.
    virtual void noteOn(int keySlot, float pitch, float velocity, float pressure, float thirdDimension, float size);
    virtual void noteOff();
    virtual void clearStep();
    // The arpeggiator's block step (SynthNode::process, once per control block).
    virtual void processBlock();
    // Oversampled frames from the start of the next control block to where that block must end,
    // a whole number of host frames, for the arpeggiator's next step or note-off to take effect
    // on the host frame that holds it; INT_MAX while it needs no end. A step starts at the start
    // of the block that meets it: the caller ends a block there, so that a step starts on its own
    // host frame whatever the sizes of the blocks.
    int framesToNextStep() const { return nextStepFrames; }
    // Any thread: rebuild the voice order for the current voice count and
    // release the voices beyond it (carried out on the audio thread).
    virtual void rebuildVoices();
    virtual void forwardToArpParameters(int message, int value, float amount);

    // ---- key slots (audio thread, SynthNode::handleEvent) ----
    void noteOnKey(int key, float note, float velocity);
    void noteOffKey(int key, float releaseVelocity);
    void setKeyNote(int key, float note);
    void setKeyPitchBend(int key, float semitones);
    void setKeyPressure(int key, float value);
    void setKeyThirdDimension(int key, float value);
    void setKeySize(int key, float value);
    void setChannelPressure(float value);
    void markKeyHeld(int key);

    // Any thread: release every voice and forget every key (carried out on
    // the audio thread, which also does it at once for a panic message).
    void resetVoiceAllocation();

    // Audio thread: carries out the requests made since the last call; a
    // reset comes before a rebuild, which leaves the same state whichever of
    // the two was asked first.
    void applyPendingRequests();

    const KeySlotTable& getKeySlots() const { return keySlots; }
    const KeySlot& getKey(int key) const { return keySlots.keys[key]; }

    // ---- fields ----
    KeySlotTable keySlots;
    Graph* graph = nullptr;
    EngineTiming* timing = nullptr;
    VoiceExpressionGroup* voices = nullptr;
    ArpParameters* arpParameters = nullptr;

    // Arpeggiator (defaults from the constructor and reset()).
    KeySlot heldNotes[kHeldNotesMax];
    int heldNoteCount = 0;
    int arpVoice = 0;
    int arpKey = -1;
    int orderMode = 2;
    int velocityMode = 0;
    int directionMode = 0;
    int rateIndex = 4;
    int octaveMode = 0;
    int lastStep = 0;
    int stepCounter = 0;
    int stepIndex = 0;
    int directionPhase = 0;
    int noteIndex = 0;
    int arpActive = 0;
    int octaveOffset = 0;
    uint8_t stepActive = 0;
    uint8_t noteOffDone = 0;
    int stepLength = 0;
    int gateLength = -1;
    double lastBoundary = 0.0;
    uint8_t restartPending = 0;
    uint8_t latchRestarted = 0;
    uint8_t latchClearPending = 1;
    float velocityScale = 1.0f;
    struct HistoryEntry
    {
        float pitch = -1.0f;
        float gateFraction = 0.0f;
    };
    HistoryEntry noteHistory[kHistory];

private:
    enum Request : uint32_t
    {
        requestReset = 1,
        requestRebuild = 2,
    };

    void performVoiceAllocationReset();
    void performRebuildVoices();
    bool validKey(int key) const { return static_cast<unsigned>(key) < static_cast<unsigned>(KeySlotTable::kKeys); }
    bool isArpOn() const { return arpActive != 0; }
    float keyPitch(int voice, const KeySlot& k) const;
    void clearKey(int key);
    void routeExpression(int key, int what);
    void arpExpression(int key, int what);

    // Arpeggiator internals (nodes/arpeggiator.cpp).
    void advanceStep();
    void startStep();
    int stepSlot() const;
    int patternEnd() const;
    float currentStepTranspose();
    void collectNotes(bool& keyActive);
    void switchArpeggiator(bool on);
    void runArpeggiator();

    std::atomic<uint32_t> pendingRequests { 0 };
    // Answers for a keyboard created without arpeggiator parameters (one per
    // keyboard, since the arpeggiator writes its step states).
    std::unique_ptr<ArpParameters> ownArpParameters;

    // Per block: the collected notes, the ordered copy of a step start and the
    // step-timing of this block.
    KeySlot collected[kHeldNotesMax];
    int collectedCount = 0;
    KeySlot ordered[kHeldNotesMax];
    bool keyActiveThisBlock = false;
    float blockVelocity = 0.0f;
    double stepFrames = 0.0;
    int maxGate = 0;
    // Oversampled frames already rendered in the current host block, so that
    // later sub-blocks continue from the host position instead of restarting.
    int64_t subBlockOffset = 0;
    int nextStepFrames = std::numeric_limits<int>::max();
    // MIDI note number of the last arpeggiated note sent out and not yet ended.
    int sentMidiNote = -1;
};
} // namespace velmora
