/*
 * Turns key events into calls on voices. A key-on stores its values in a key slot, asks the table
 * for a voice, records the assignment and then starts that voice or moves it legato; a key-off
 * frees the slot and either releases the voice or returns it to a key still recorded on it. Each
 * assignment is kept twice, as the voice in the key slot and as the owner of the voice, and the
 * two may differ on purpose after a voice is taken. With the arpeggiator on, slots and owners are
 * still updated but key-ons and key-offs sound nothing here. Requests from other threads wait in
 * an atomic mask until applyPendingRequests().
 */
#include "nodes/keyboard.h"

#include "engine/graph.h"
#include "nodes/voice_expression.h"

#include <algorithm>
#include <memory>

namespace velmora
{
namespace
{
// Answers of an arpeggiator without bound switches, for a keyboard created
// without arpeggiator parameters.
class UnboundArpParameters final : public ArpParameters
{
public:
    bool isLatched() override { return false; }
    bool isRestartOnRelease() override { return false; }
    float getStepGateOffset(int) override { return 0.0f; }
    float getGateLength() override { return 0.0f; }
    float getStepVelocityOffset(int) override { return 0.0f; }
    float getStepTranspose(int) override { return 0.0f; }
    bool isStepOn(int) override { return false; }
    void receiveFromKeyBoard(int, int, float) override {}
};

// Selects which stored value routeExpression() and arpExpression() send. Their switches treat size
// as the default, so a new kind needs its own case in both.
enum ExpressionKind
{
    expressionPitch,
    expressionPressure,
    expressionThirdDimension,
    expressionSize,
};
} // namespace

// ---------------------------------------------------------------- KeySlotTable

KeySlotTable::KeySlotTable(Graph* g) : graph(g)
{
    // Slots and key order are filled here and not in rebuild(), so a rebuild leaves the keys as
    // they are: a key that is down keeps its recorded voice, and its key-off can still release it.
    for (int k = 0; k < kKeys; ++k)
    {
        keys[k].reset(k);
        keyOrder[k] = static_cast<int16_t>(k);
    }
    rebuild();
}

void KeySlotTable::rebuild()
{
    // The arrays hold kMaxVoices entries, so the clamp keeps every index below in range. A count
    // of 0 leaves the order empty.
    voiceCount = std::clamp(graph->timing.voiceCount, 0, kMaxVoices);
    mode = graph->getVoiceAllocationMode();
    voiceOrderCount = 0;
    for (int v = 0; v < voiceCount; ++v)
    {
        voiceOwner[v] = -1;
        voiceOrder[voiceOrderCount++] = static_cast<int16_t>(v);
    }
    if (mode == 3)
        moveVoiceToFront(1);
}

// Answers -1 both for a free voice and for a number outside the current count, so callers may pass
// the -1 of a key without a voice.
int KeySlotTable::ownerOfVoice(int voice) const
{
    if (voice < 0 || voice >= voiceCount)
        return -1;
    return voiceOwner[voice];
}

// Open follows the lane's sound and not ownership: a voice without an owner still counts as open
// until its lane is silent.
bool KeySlotTable::isVoiceOpen(int voice) const { return !graph->isLaneSilent(voice); }

bool KeySlotTable::removeVoice(int voice)
{
    for (int i = 0; i < voiceOrderCount; ++i)
    {
        if (voiceOrder[i] == voice)
        {
            for (int j = i; j + 1 < voiceOrderCount; ++j)
                voiceOrder[j] = voiceOrder[j + 1];
            --voiceOrderCount;
            return true;
        }
    }
    return false;
}

void KeySlotTable::moveVoiceToEnd(int voice)
{
    if (removeVoice(voice))
        voiceOrder[voiceOrderCount++] = static_cast<int16_t>(voice);
}

// Does nothing for a voice outside the order, as for voice 1 in mode 3 with a single voice. The
// removal frees the entry that the shift then fills.
void KeySlotTable::moveVoiceToFront(int voice)
{
    if (!removeVoice(voice))
        return;
    for (int j = voiceOrderCount; j > 0; --j)
        voiceOrder[j] = voiceOrder[j - 1];
    voiceOrder[0] = static_cast<int16_t>(voice);
    ++voiceOrderCount;
}

void KeySlotTable::moveKeyToEnd(int key)
{
    // keyOrder holds each of the keys once; shifting the later ones down and writing the key last
    // keeps it so.
    int i = 0;
    while (i < kKeys && keyOrder[i] != key)
        ++i;
    if (i == kKeys)
        return;
    for (; i + 1 < kKeys; ++i)
        keyOrder[i] = keyOrder[i + 1];
    keyOrder[kKeys - 1] = static_cast<int16_t>(key);
}

// Taking a voice makes it the most recently taken. A voice outside the order
// (the mode-2/3 fixed choices with fewer voices) is returned as it is.
int KeySlotTable::takeVoice(int voice)
{
    moveVoiceToEnd(voice);
    return voice;
}

// Tries three things in turn: the voice the key already owns, then with Hold off the least
// recently taken voice the mode accepts, then a fallback that may take a sounding voice. The
// result can be -1.
int KeySlotTable::chooseVoice(int key)
{
    for (int v = 0; v < voiceCount; ++v)
    {
        if (ownerOfVoice(v) != key)
            continue;
        switch (mode)
        {
        case 0: return takeVoice(v);
        case 1: return voiceOrderCount > 0 ? voiceOrder[voiceOrderCount - 1] : v;
        case 2: return 1;
        case 3: return 0;
        default: return v;
        }
    }

    if (!graph->isHoldOn())
    {
        for (int i = 0; i < voiceOrderCount; ++i)
        {
            const int v = voiceOrder[i];
            const bool closed = !isVoiceOpen(v);
            bool qualifies = false;
            switch (mode)
            {
            case 0:
            case 1: qualifies = closed; break;
            // Voice 0 is spared while it sounds, the others are not. With order 0, 1, 2, 3 and
            // voice 0 open, voice 1 is taken even if it is open too, and the order becomes 0, 2,
            // 3, 1. Mode 3 does the same for voice 1.
            case 2: qualifies = closed || v != 0; break;
            case 3: qualifies = closed || v != 1; break;
            default: break;
            }
            if (qualifies)
                return takeVoice(v);
        }
    }

    // In modes 0 to 3 a closed voice is found here only with Hold on, since the loop above would
    // have taken it otherwise.
    int firstClosed = -1;
    for (int i = 0; i < voiceOrderCount && firstClosed < 0; ++i)
        if (!isVoiceOpen(voiceOrder[i]))
            firstClosed = voiceOrder[i];

    switch (mode)
    {
    // Takes the least recently taken voice, open or not, whereas mode 1 without a closed voice
    // takes the most recent one, so its older notes keep sounding.
    case 0: return voiceOrderCount > 0 ? takeVoice(voiceOrder[0]) : -1;
    case 1:
        if (firstClosed >= 0)
            return takeVoice(firstClosed);
        return voiceOrderCount > 0 ? takeVoice(voiceOrder[voiceOrderCount - 1]) : -1;
    case 2: return takeVoice(firstClosed >= 0 ? firstClosed : 1);
    case 3: return takeVoice(firstClosed >= 0 ? firstClosed : 0);
    default: return -1;
    }
}

bool KeySlotTable::assignVoice(int key, int voice)
{
    if (voice < 0 || voice >= voiceCount)
        return false;
    bool assigned = false;
    // Outside mode 0 a key keeps its recorded voice until it is released, and the owner then stays
    // unchanged as well.
    if (mode == 0 || keys[key].voice == -1)
    {
        keys[key].voice = static_cast<int16_t>(voice);
        // The previous owner's slot still names this voice. If key 5 takes voice 0 from key 3, the
        // owner becomes 5 while key 3 keeps voice 0 on record, which is what lets releaseKey()
        // hand it back.
        voiceOwner[voice] = key;
        assigned = true;
    }
    moveKeyToEnd(key);
    return assigned;
}

int KeySlotTable::releaseKey(int key)
{
    KeySlot& k = keys[key];
    // Read before the slot is cleared, as the rest of the release depends on it.
    const int v = k.voice;
    k.active = 0;
    k.voice = -1;
    k.held = 0;
    if (v < 0 || v >= kMaxVoices)
        return v < 0 ? -1 : v;

    voiceOwner[v] = -1;

    if (graph->isPolyphonic() && ((mode == 2 && v == 0) || (mode == 3 && v == 1)))
    {
        // At the front, this voice is the first candidate once it is closed. Returning here also
        // skips the hand-back.
        moveVoiceToFront(v);
        return v;
    }

    if (removeVoice(v))
    {
        // The freed voice goes behind the last free one and ahead of the owned ones after it, so
        // voices freed earlier are reused first. With order 2, 0, 3, 1 and only 2 free, releasing
        // 3 gives 2, 3, 0, 1. With none free it goes to the front.
        int insertAt = 0;
        for (int j = voiceOrderCount - 1; j >= 0; --j)
        {
            if (ownerOfVoice(voiceOrder[j]) == -1)
            {
                insertAt = j + 1;
                break;
            }
        }
        for (int j = voiceOrderCount; j > insertAt; --j)
            voiceOrder[j] = voiceOrder[j - 1];
        voiceOrder[insertAt] = static_cast<int16_t>(v);
        ++voiceOrderCount;
    }

    // Hand-back: the earliest key still recorded on this voice (a held key
    // whose voice a later key took) gets it again.
    for (int i = 0; i < kKeys; ++i)
    {
        const int u = keyOrder[i];
        if (keys[u].voice == v)
        {
            voiceOwner[v] = u;
            moveVoiceToEnd(v);
            moveKeyToEnd(key);
            break;
        }
    }
    return v;
}

// ---------------------------------------------------------------- KeyBoard

KeyBoard::KeyBoard(Graph* g, VoiceExpressionGroup* voiceGroup, ArpParameters* arp)
    : keySlots(g), graph(g), timing(&g->timing), voices(voiceGroup), arpParameters(arp)
{
    if (arpParameters == nullptr)
    {
        ownArpParameters = std::make_unique<UnboundArpParameters>();
        arpParameters = ownArpParameters.get();
    }
    // Step states are cleared in the caller's object too, not just in the keyboard's own. This has
    // to follow the fallback above, which guarantees a valid pointer.
    for (int64_t& state : arpParameters->stepStates)
        state = 0;
    // Within a constructor this virtual call runs KeyBoard's own reset(), even when a derived
    // class is being built.
    reset();
}

float KeyBoard::keyPitch(int voice, const KeySlot& k) const { return graph->mapPitch(voice, k.note + k.bend); }

void KeyBoard::clearKey(int key)
{
    KeySlot& k = keySlots.keys[key];
    k.active = 0;
    k.voice = -1;
    k.held = 0;
}

void KeyBoard::noteOnKey(int key, float note, float velocity)
{
    if (!validKey(key))
        return;
    KeySlot& k = keySlots.keys[key];
    k.active = 1;
    k.note = note;
    k.velocity = velocity * velocityScale;

    int f = 0;
    if (graph->isPolyphonic())
    {
        f = keySlots.chooseVoice(key);
        if (f == -1)
            return;
    }

    // Both owners must be read before assignVoice(), which can make the new key the owner of f.
    const int g = keySlots.ownerOfVoice(f);
    const int h = g != -1 ? keySlots.ownerOfVoice(keySlots.keys[g].voice) : -1;
    const bool assigned = keySlots.assignVoice(key, f);

    if (isArpOn())
        return;

    // h == key is this very key retriggered on its own voice: clearing it would
    // leave a sounding voice that no key-off could ever release.
    if (h != -1 && h != key && graph->isHoldOn())
    {
        if (assigned)
            clearKey(h);
        graph->markVoiceEnded(h);
    }

    const KeySlot kk = k;
    const float pitch = keyPitch(f, kk);
    const bool keyLegato = graph->isKeyLegatoMode(key);
    // A voice that already has an owner moves to the new pitch without a new note-on.
    if (keyLegato && g != -1 && graph->isMonoLegato())
    {
        voices->apply(f, [&](int, VoiceExpression* v) {
            v->legato(pitch, kk.velocity, kk.pressure, kk.thirdDimension, kk.size);
        });
        return;
    }

    const int mode = keySlots.getMode();
    // In modes 1 to 3 the voices other than 0 follow their own legato switch.
    const bool legatoOn = (mode >= 1 && mode <= 3 && f != 0) ? graph->isLegatoAux() : graph->isLegato();
    const bool jump = !(keySlots.isVoiceOpen(f) && legatoOn) && graph->isGlideOnLegato();
    voices->apply(f, [&](int, VoiceExpression* v) {
        v->noteOn(key, pitch, kk.velocity, kk.pressure, kk.thirdDimension, kk.size, jump);
    });

    // Forgetting the former owner keeps releaseKey() from handing the voice back to it when the
    // new key is released.
    if (keyLegato && !graph->isPolyphonic() && !graph->isLegato() && h != -1 && h != key)
        clearKey(h);
}

void KeyBoard::noteOffKey(int key, float releaseVelocity)
{
    if (!validKey(key))
        return;
    // Runs before the arpeggiator check so that the table stays right while the arpeggiator plays.
    // The voice may have a new owner afterwards, which is looked up below to choose between a
    // release and a legato return to that key's stored values.
    const int v = keySlots.releaseKey(key);
    if (isArpOn())
        return;

    const int u = keySlots.ownerOfVoice(v);
    if (u == -1 || (graph->isKeyLegatoMode(key) && !graph->isMonoLegato()))
    {
        voices->apply(v, [&](int, VoiceExpression* voice) { voice->release(releaseVelocity); });
        return;
    }
    const KeySlot k = keySlots.keys[u];
    const float pitch = keyPitch(v, k);
    voices->apply(v, [&](int, VoiceExpression* voice) {
        voice->legato(pitch, k.velocity, k.pressure, k.thirdDimension, k.size);
    });
}

// Sends the values of the key that owns the voice, which may not be the key that changed. If key 5
// took the voice of key 3, pressure on key 3 is only stored, key 5's is sent again, and key 3's is
// heard after a hand-back.
void KeyBoard::routeExpression(int key, int what)
{
    const int u = keySlots.ownerOfVoice(keySlots.keys[key].voice);
    if (u == -1)
        return;
    const KeySlot k = keySlots.keys[u];
    const int voice = k.voice;
    const float pitch = what == expressionPitch ? keyPitch(voice, k) : 0.0f;
    voices->apply(voice, [&](int, VoiceExpression* v) {
        switch (what)
        {
        case expressionPitch: v->setPitch(pitch); break;
        case expressionPressure: v->setPressure(k.pressure); break;
        case expressionThirdDimension: v->setThirdDimension(k.thirdDimension); break;
        default: v->setSize(k.size); break;
        }
    });
}

void KeyBoard::arpExpression(int key, int what)
{
    if (key != arpKey)
        return;
    const KeySlot k = keySlots.keys[key];
    // The step's transposition is added again, or a bend would pull the note back to the plain key
    // pitch: a transpose of 7 with octaveOffset 1 adds 19.
    const float pitch = what == expressionPitch
                            ? keyPitch(arpVoice, k) + currentStepTranspose() + 12.0f * static_cast<float>(octaveOffset)
                            : 0.0f;
    voices->apply(arpVoice, [&](int, VoiceExpression* v) {
        switch (what)
        {
        case expressionPitch: v->setPitch(pitch); break;
        case expressionPressure: v->setPressure(k.pressure); break;
        case expressionThirdDimension: v->setThirdDimension(k.thirdDimension); break;
        default: v->setSize(k.size); break;
        }
    });
}

void KeyBoard::setKeyNote(int key, float note)
{
    if (!validKey(key))
        return;
    keySlots.keys[key].note = note;
    // With the arpeggiator on the note is only stored, whereas a bend also reaches the step now
    // sounding.
    if (!isArpOn())
        routeExpression(key, expressionPitch);
}

void KeyBoard::setKeyPitchBend(int key, float semitones)
{
    if (!validKey(key))
        return;
    keySlots.keys[key].bend = semitones;
    if (isArpOn())
        arpExpression(key, expressionPitch);
    else
        routeExpression(key, expressionPitch);
}

void KeyBoard::setKeyPressure(int key, float value)
{
    if (!validKey(key))
        return;
    keySlots.keys[key].pressure = value * velocityScale;
    if (isArpOn())
        arpExpression(key, expressionPressure);
    else
        routeExpression(key, expressionPressure);
}

void KeyBoard::setKeyThirdDimension(int key, float value)
{
    if (!validKey(key))
        return;
    keySlots.keys[key].thirdDimension = value * velocityScale;
    if (isArpOn())
        arpExpression(key, expressionThirdDimension);
    else
        routeExpression(key, expressionThirdDimension);
}

void KeyBoard::setKeySize(int key, float value)
{
    if (!validKey(key))
        return;
    keySlots.keys[key].size = value * velocityScale;
    if (isArpOn())
        arpExpression(key, expressionSize);
    else
        routeExpression(key, expressionSize);
}

// Goes straight to the voices and is not stored in the slots, so a later legato move or pressure
// change of a key replaces it with that key's own value.
void KeyBoard::setChannelPressure(float value)
{
    const float pressure = value * velocityScale;
    const int count = std::clamp(timing->voiceCount, 0, KeySlotTable::kMaxVoices);
    for (int v = 0; v < count; ++v)
        voices->apply(v, [&](int, VoiceExpression* voice) { voice->setPressure(pressure); });
}

void KeyBoard::markKeyHeld(int key)
{
    if (validKey(key))
        keySlots.keys[key].held = 1;
}

void KeyBoard::resetVoiceAllocation() { pendingRequests.fetch_or(requestReset, std::memory_order_release); }

void KeyBoard::rebuildVoices() { pendingRequests.fetch_or(requestRebuild, std::memory_order_release); }

void KeyBoard::applyPendingRequests()
{
    // A cheap test for the usual case of no request. One that it just misses stays in the mask for
    // the next call.
    if (pendingRequests.load(std::memory_order_relaxed) == 0)
        return;
    // Reading and clearing in one operation loses no request set meanwhile. The acquire pairs with
    // the release of the setters, so what they stored beforehand, such as a new mode, is visible
    // here.
    const uint32_t requests = pendingRequests.exchange(0, std::memory_order_acquire);
    if (requests & requestReset)
        performVoiceAllocationReset();
    if (requests & requestRebuild)
        performRebuildVoices();
}

void KeyBoard::performVoiceAllocationReset()
{
    voices->releaseAll();
    for (int v = 0; v < keySlots.voiceCount; ++v)
        keySlots.voiceOwner[v] = -1;
    for (int k = 0; k < KeySlotTable::kKeys; ++k)
        keySlots.keys[k].reset(k);
    clearStep();
}

void KeyBoard::performRebuildVoices()
{
    // Taken before rebuild() overwrites it: going from 4 voices to 2 ends voices 2 and 3, which
    // the table no longer gives to keys.
    const int oldCount = keySlots.voiceCount;
    keySlots.rebuild();
    for (int v = keySlots.voiceCount; v < oldCount; ++v)
        voices->apply(v, [](int, VoiceExpression* voice) {
            voice->release(0.0f);
            voice->noteOff(0.0f);
        });
}

void KeyBoard::forwardToArpParameters(int message, int value, float amount)
{
    arpParameters->receiveFromKeyBoard(message, value, amount);
}
} // namespace velmora
