/*
 * Every overridden callback packs its arguments into a Call with call() and appends it to one log
 * with add(). Tests read the log back whole or by operation name, and clear() empties it between
 * steps. One mutex guards the log, so entries stand in the order in which the calling threads got
 * the lock. Readers receive copies, which later callbacks do not change.
 */
#pragma once
// A sound device for tests: records every call in order. Calls may come from several threads.

#include "engine/sound_device.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::test
{
class RecordingSoundDevice : public SoundDevice
{
public:
    // What a, b and c mean depends on op; fields a callback does not use keep their defaults.
    struct Call
    {
        std::string op;
        int a = 0;
        int b = 0;
        int c = 0;
        float value = 0.0f;
        std::string text;
        std::vector<uint8_t> bytes;
    };

    // What requestPreset answers: true pretends a preset change will follow.
    bool presetChangeFollows = false;

    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> g(mutex);
        return log;
    }
    std::vector<Call> callsOf(const std::string& op) const
    {
        std::vector<Call> out;
        // calls() takes the lock and returns a snapshot. Locking here as well would lock a
        // non-recursive mutex twice.
        for (const Call& c : calls())
            if (c.op == op)
                out.push_back(c);
        return out;
    }
    int count(const std::string& op) const { return int(callsOf(op).size()); }
    void clear()
    {
        std::lock_guard<std::mutex> g(mutex);
        log.clear();
    }

    void setOwner(Sugar* host) override
    {
        // The base class still receives the owner; the log notes only that the call came, not the
        // pointer.
        SoundDevice::setOwner(host);
        add(call("setOwner"));
    }
    void requestParameter(const std::string& id, float value) override { add(call("requestParameter", 0, 0, 0, value, id)); }
    void sendMidi(uint64_t, const uint8_t* bytes, int length) override
    {
        Call c = call("sendMidi", length);
        // At most three bytes are copied, while a keeps the length as passed: length 5 logs a = 5
        // and three bytes, a negative length logs no bytes.
        c.bytes.assign(bytes, bytes + std::clamp(length, 0, 3));
        add(std::move(c));
    }
    bool requestPreset(int program) override
    {
        add(call("requestPreset", program));
        return presetChangeFollows;
    }
    void notifyHost(int kind, int argument) override { add(call("notifyHost", kind, argument)); }
    void bankSelected(int bank) override { add(call("bankSelected", bank)); }
    void patchNamesChanged(std::string name, std::string bank, std::string preset) override
    {
        add(call("patchNamesChanged", 0, 0, 0, 0.0f, name + "|" + bank + "|" + preset));
    }
    void patchChanged() override { add(call("patchChanged")); }
    void tempoChanged() override { add(call("tempoChanged")); }
    void noteEvent(float velocity, int keySlot, int note, bool on) override
    {
        // The fields do not follow the parameter order: noteEvent(0.5f, 3, 60, true) logs a = 3, b
        // = 60, c = 1, value = 0.5.
        add(call("noteEvent", keySlot, note, on ? 1 : 0, velocity));
    }
    void pressureEvent(float pressure, int keySlot, int note) override { add(call("pressureEvent", keySlot, note, 0, pressure)); }
    void legatoEvent(int note, int fromNote) override { add(call("legatoEvent", note, fromNote)); }
    void heldNoteEvent(int note) override { add(call("heldNoteEvent", note)); }
    void recorderHook(int value) override { add(call("recorderHook", value)); }
    void recorderPlaying(int on) override { add(call("recorderPlaying", on)); }
    void recorderStateChanged(int a, int b) override { add(call("recorderStateChanged", a, b)); }
    void recorderLoopFull(int full) override { add(call("recorderLoopFull", full)); }
    void readRecorderData(int file, int offsetFrames, void*, int frames) override
    {
        // The destination buffer is left untouched, so the caller finds in it what it held before.
        add(call("readRecorderData", file, offsetFrames, frames));
    }
    void writeRecorderData(int file, int offsetFrames, const void*, int frames) override
    {
        add(call("writeRecorderData", file, offsetFrames, frames));
    }

private:
    static Call call(std::string op, int a = 0, int b = 0, int c = 0, float value = 0.0f, std::string text = {})
    {
        Call out;
        out.op = std::move(op);
        out.a = a;
        out.b = b;
        out.c = c;
        out.value = value;
        out.text = std::move(text);
        return out;
    }

    void add(Call c)
    {
        std::lock_guard<std::mutex> g(mutex);
        log.push_back(std::move(c));
    }

    // Mutable so that the const calls() can lock it.
    mutable std::mutex mutex;
    std::vector<Call> log;
};
} // namespace velmora::test
