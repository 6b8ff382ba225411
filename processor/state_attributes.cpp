// The instrument's attributes in the saved state document, and the upgrade of older documents.

#include "processor/velmora_processor.h"

#include "engine/midi_client.h"
#include "engine/midi_map.h"
#include "engine/mod_slot_text.h"
#include "processor/state_document.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace velmora
{
namespace
{
// Limits for numbers read from documents: the tuning note range 0..127 in hertz, the range of
// MIDI's pitch-bend sensitivity, and plausible tempi and scroller widths.
constexpr double kMinBaseFrequency = 8.1757989;
constexpr double kMaxBaseFrequency = 12543.854;
constexpr double kMaxPitchBendRange = 127.0;
constexpr double kMinTempo = 1.0;
constexpr double kMaxTempo = 999.0;
constexpr double kMaxScrollerWidth = 100000.0;
// Highest mode the reader accepts. The check there is `< kMaxVoiceAllocationMode + 1.0`, so the
// fraction of a value such as 3.9 is dropped and mode 3 results.
constexpr int kMaxVoiceAllocationMode = 3;
// Twelve low bits set. It serves both as the default scale and as the mask that strips higher bits
// from a scale read from a document.
constexpr int kAllNotes = 4095;

// Only reports; the caller decides what replaces the value. The text is cut to 40 characters so
// that a long attribute cannot fill the log.
void ignored(const char* attribute, const juce::ValueTree& tree)
{
    std::printf("VelmoraProcessor: state attribute \"%s\" = \"%s\" is no finite plain decimal number or out of range "
                "and was ignored\n",
                attribute,
                tree.getProperty(juce::Identifier(attribute)).toString().substring(0, 40).toRawUTF8());
}

// A number attribute limited to lo..hi; `fallback` when absent or not finite (reported).
double boundedNumber(const juce::ValueTree& tree, const char* attribute, double lo, double hi, double fallback)
{
    const std::optional<double> v = statedoc::readNumber(tree, juce::Identifier(attribute));
    // An absent attribute is normal and takes the fallback without a report; only a value that is
    // present but unusable is reported.
    if (!v.has_value())
        return fallback;
    if (!std::isfinite(*v))
    {
        ignored(attribute, tree);
        return fallback;
    }
    // A finite value beyond the limits is moved to the nearer one without a report: a tempo of
    // 5000 becomes 999.
    return std::clamp(*v, lo, hi);
}

// Absent gives the fallback silently, NaN gives it with a report. Infinity is not refused here,
// unlike in boundedNumber, and goes on to isTrue.
bool flag(const juce::ValueTree& tree, const char* attribute, bool fallback)
{
    const std::optional<double> v = statedoc::readNumber(tree, juce::Identifier(attribute));
    if (!v.has_value())
        return fallback;
    if (std::isnan(*v))
    {
        ignored(attribute, tree);
        return fallback;
    }
    return statedoc::isTrue(*v);
}

juce::String text(const std::string& s)
{
    return juce::String::fromUTF8(s.data(), static_cast<int>(s.size()));
}
} // namespace

// ---------------------------------------------------------------- writing

void VelmoraProcessor::writeStateAttributes(juce::ValueTree& tree, bool withInstanceData)
{
    VelmoraGraph& g = instrumentGraph;
    Sugar* e = engine.get();
    // Without a running engine the pitch-bend range is written as 2, which is also what the reader
    // uses when it finds no range.
    const bool running = e != nullptr && e->isRunning();
    const auto set = [&tree](const char* name, const juce::var& value) { tree.setProperty(juce::Identifier(name), value, nullptr); };

    {
        // readStateAttributes replaces both restored texts under this lock, so the two mod
        // attributes written here belong to the same load.
        const juce::ScopedLock lock(restoredModsLock);
        // While a posted batch still waits, the matrix does not yet show the loaded slots. Writing
        // the restored texts instead keeps a save made right after a load from losing them.
        if (modMatrix != nullptr && modMatrix->isBatchWaiting())
        {
            set("activeMods", restoredActiveMods);
            set("storedMods", restoredStoredMods);
        }
        else
        {
            set("activeMods", modMatrix != nullptr ? text(writeActiveModsText(*modMatrix)) : juce::String());
            set("storedMods", modMatrix != nullptr ? text(writeStoredModsText(*modMatrix)) : juce::String());
        }
    }
    set("duophonicEnabled", g.isMonoPolyOn());
    set("accentDefaultEnabled", g.isDefaultAccentEnabled());
    set("glideOnLegatoEnabled", g.isGlideOnLegato());
    set("voiceAllocationMode", g.getVoiceAllocationMode());
    set("scale", scaleMask);
    set("keyboardScrollerPos", static_cast<double>(keyboardScrollerPos));
    set("keyboardScrollerWidth", static_cast<double>(keyboardScrollerWidth));
    set("baseFreq", static_cast<double>(g.getBaseFrequency()));
    set("loadPitchBendFromPreset", juce::String(e != nullptr && e->getLoadPitchBendFromPreset() ? "1" : "0"));
    set("loadMappingFromPreset", juce::String(e != nullptr && e->getLoadMappingFromPreset() ? "1" : "0"));
    set("pitchBendRange", running ? e->getPitchBendRange() : 2);
    set("midiMap", text(writeMidiMap(g)));
    set("tempo", static_cast<double>(e != nullptr ? e->getTempo() : tempo.load()));
    // The attributes above go into each document; the preset identity and MIDI channels below only
    // into one that asks for instance data.
    if (!withInstanceData)
        return;
    set("currentPresetUuid", getCurrentPresetKey());
    set("currentPresetFactoryIndex", getCurrentSourceIndex());
    // MIDI channels are stored only when not standalone, which matches the reader: it looks at
    // them only in that case too.
    if (isStandalone() || e == nullptr)
        return;
    const MidiClient& client = e->getMidiClient();
    set("midiInChannel", client.getMidiInputChannel());
    set("midiOutChannel", client.isMpeOutput() ? 17 : client.getMidiOutputChannel());
}

// ---------------------------------------------------------------- reading

void VelmoraProcessor::readStateAttributes(const juce::ValueTree& tree)
{
    using statedoc::readNumber;
    VelmoraGraph& g = instrumentGraph;
    Sugar* e = engine.get();
    const bool running = e != nullptr && e->isRunning();

    // Tempo is written into each document but read back only when standalone. Otherwise the
    // channels and the two load flags are read instead, and the document's tempo is left alone.
    if (isStandalone())
    {
        setTempo(static_cast<float>(boundedNumber(tree, "tempo", kMinTempo, kMaxTempo, 120.0)));
    }
    else if (e != nullptr)
    {
        MidiClient& client = e->getMidiClient();
        if (const std::optional<double> v = readNumber(tree, "midiInChannel"))
        {
            // Text that is no number yields the current channel as fallback, so the comparison
            // below finds no change and the engine is not called.
            const int channel = statedoc::toIntClamped(*v, 0, MidiClient::inputChannelMpe, client.getMidiInputChannel());
            if (channel != client.getMidiInputChannel())
                e->setMidiInputChannel(channel);
        }
        if (const std::optional<double> v = readNumber(tree, "midiOutChannel"))
        {
            int current = client.getMidiOutputChannel();
            const int master = client.getOutputZoneMaster();
            if (current == 17 && (master == 0 || master == 15) && client.getOutputZoneMembers() > 0)
                current = master + 1;
            const int channel = statedoc::toIntClamped(*v, 1, 17, current);
            if (channel != current)
                e->setMidiOutputChannel(channel);
        }
        // Both flags must be set before the pitch-bend and MIDI map blocks at the end, which ask
        // the engine for them. If the engine is not running or the attribute is absent, the
        // engine's present setting decides there.
        if (running && tree.hasProperty("loadMappingFromPreset"))
            e->setLoadMappingFromPreset(flag(tree, "loadMappingFromPreset", false));
        if (running && tree.hasProperty("loadPitchBendFromPreset"))
            e->setLoadPitchBendFromPreset(flag(tree, "loadPitchBendFromPreset", false));
    }

    if (modMatrix != nullptr)
    {
        // Held from the clear to the batch mark, so that a concurrent save cannot pair one
        // document's active slots with another's stored slots.
        const juce::ScopedLock lock(restoredModsLock);
        // The clear comes first and is requested even when the document holds no mod text;
        // otherwise slots of the previous state would remain beside the loaded ones.
        modMatrix->requestClearAll();
        restoredActiveMods = tree.getProperty("activeMods").toString();
        if (restoredActiveMods.isNotEmpty())
            loadActiveMods(*modMatrix, restoredActiveMods.toStdString());
        restoredStoredMods = tree.getProperty("storedMods").toString();
        if (restoredStoredMods.isNotEmpty())
            loadStoredMods(*modMatrix, restoredStoredMods.toStdString());
        // Marked last, once both texts have been handed over. From here writeStateAttributes can
        // rely on isBatchWaiting to choose between the restored texts and the matrix.
        modMatrix->markBatchPosted();
    }

    g.setMonoPoly(flag(tree, "duophonicEnabled", false));
    g.setDefaultAccentEnabled(flag(tree, "accentDefaultEnabled", true));
    g.setGlideOnLegato(flag(tree, "glideOnLegatoEnabled", false));
    {
        // An absent attribute selects mode 1, while an unusable one is reported and keeps the mode
        // in force.
        int mode = 1;
        if (const std::optional<double> v = readNumber(tree, "voiceAllocationMode"))
        {
            // The range is tested before the cast: -0.5 is refused rather than truncated to 0, and
            // NaN fails both comparisons.
            if (*v >= 0.0 && *v < kMaxVoiceAllocationMode + 1.0)
                mode = static_cast<int>(*v);
            else
            {
                ignored("voiceAllocationMode", tree);
                mode = g.getVoiceAllocationMode();
            }
        }
        g.setVoiceAllocationMode(mode);
    }
    // Unlike the flags above, hold and keyboardCorrection have no default here: absent means
    // unchanged. upgradeStateTree moves both out of the attributes into PARAM children, and
    // writeStateAttributes does not write them.
    if (tree.hasProperty("hold"))
        setHold(flag(tree, "hold", false));
    if (tree.hasProperty("keyboardCorrection"))
    {
        // Infinity is refused along with NaN and leaves the correction as it was; a finite 1.7 is
        // limited to 1.0.
        const std::optional<double> v = statedoc::readFiniteNumber(tree, "keyboardCorrection");
        if (v.has_value())
            g.setKeyboardCorrection(static_cast<float>(std::clamp(*v, 0.0, 1.0)));
        else
            ignored("keyboardCorrection", tree);
    }
    if (tree.hasProperty("currentPresetUuid"))
        setCurrentPresetKey(tree.getProperty("currentPresetUuid").toString());
    // -1 is both the lower limit and the result for text that is no number, so nothing below -1
    // reaches the setter.
    if (const std::optional<double> v = readNumber(tree, "currentPresetFactoryIndex"))
        setCurrentSourceIndex(statedoc::toIntClamped(*v, -1, INT_MAX, -1));
    {
        // Absent or non-numeric gives all twelve bits. Otherwise the higher bits are dropped after
        // clamping: 4097 becomes 1, and -1 becomes 4095.
        int mask = kAllNotes;
        if (const std::optional<double> v = readNumber(tree, "scale"))
            mask = statedoc::toIntClamped(*v, INT_MIN, INT_MAX, kAllNotes) & kAllNotes;
        setScaleMask(mask);
    }
    setBaseFrequency(static_cast<float>(boundedNumber(tree, "baseFreq", kMinBaseFrequency, kMaxBaseFrequency, 440.0)));
    setKeyboardScrollerPos(static_cast<float>(boundedNumber(tree, "keyboardScrollerPos", 0.0, 1.0, 0.25)));
    setKeyboardScrollerWidth(static_cast<float>(boundedNumber(tree, "keyboardScrollerWidth", 0.0, kMaxScrollerWidth, 300.0)));

    if (e != nullptr && e->getLoadPitchBendFromPreset())
    {
        // The document's range comes first, then the one in the settings, then 2.
        double range = 2.0;
        if (tree.hasProperty("pitchBendRange"))
            range = boundedNumber(tree, "pitchBendRange", 0.0, kMaxPitchBendRange, 2.0);
        else if (settings.containsKey("pitchBendRange"))
            range = std::clamp(static_cast<double>(static_cast<float>(settings.getNumber("pitchBendRange").value_or(2.0))), 0.0,
                               kMaxPitchBendRange);
        // Clamping turns infinities into a limit but lets NaN through, so this catches a NaN from
        // the settings.
        if (!std::isfinite(range))
            range = 2.0;
        // The value is rounded to float before the fraction is cut: 2.9 gives 2, but 2.99999999 is
        // already 3 as a float and gives 3.
        e->setPitchBendRange(static_cast<int>(std::trunc(static_cast<float>(range))));
    }
    if (e != nullptr && e->getLoadMappingFromPreset())
    {
        // A map from the document is saved to the settings only if it could be applied. A document
        // without one selects the default map, with no save from here.
        if (tree.hasProperty("midiMap"))
        {
            juce::String report;
            if (applyMidiMapText(tree.getProperty("midiMap").toString().toStdString(), "the state", report))
                saveMidiMapSetting();
        }
        else
        {
            setDefaultMidiMap();
        }
    }
}

// ---------------------------------------------------------------- upgrade

namespace
{
constexpr float kNoteLow = 11.623683f;
constexpr float kNoteHigh = 135.07623f;
constexpr float kNoteScale = 0.0081002787f; // about 1 / (kNoteHigh - kNoteLow)
constexpr float kSubNoteLow = 3.48f;
constexpr float kSubNoteHigh = 124.0f;
constexpr float kSubNoteScale = 0.0092945956f; // about 1 / (119.21309 - kNoteLow)
// Subtracted from the old cutoff note by moveCutoff, for the main and the sub cutoffs alike.
constexpr float kCutoffShiftNotes = 6.0f;
constexpr float kMaxHighPassResonance = 0.74f;

// The end points are returned exactly, free of rounding in the sum. Nothing is limited here: a t
// outside 0..1 extrapolates, and moveCutoff clamps the result.
float clampedLerp(float t, float b, float c)
{
    if (t == 0.0f)
        return b;
    if (t == 1.0f)
        return c;
    if (std::isnan(t))
        return b;
    return b + (c - b) * t;
}

float clampToRange(float x, float lo, float hi)
{
    if (!(x >= lo)) // NaN as well
        return lo;
    return x > hi ? hi : x;
}

// The first child whose "id" is `id`, when it has a "value" that is a number. A value that is
// none passes the upgrade as it is: the load reports it by name and takes the default.
juce::ValueTree valueChild(juce::ValueTree& tree, const char* id)
{
    // A ValueTree refers to shared data, so writing to the returned child changes the document
    // itself. An invalid tree means there is nothing to upgrade.
    juce::ValueTree child = tree.getChildWithProperty("id", juce::String(id));
    return child.isValid() && child.hasProperty("value") && !std::isnan(statedoc::numberFromVar(child.getProperty("value")))
               ? child
               : juce::ValueTree();
}

// Expects a child that valueChild returned, so the number is not NaN. toFloat covers doubles too
// large for a float.
float readValue(const juce::ValueTree& child)
{
    return statedoc::toFloat(statedoc::numberFromVar(child.getProperty("value")));
}

void writeValue(juce::ValueTree& child, float value)
{
    child.setProperty("value", static_cast<double>(value), nullptr);
}

void moveCutoff(juce::ValueTree& tree, const char* id, float lo, float hi, float scale)
{
    juce::ValueTree child = valueChild(tree, id);
    if (!child.isValid())
        return;
    // Old position to note, using the old range of this cutoff. With the main range a stored 0.5
    // gives note 73.35.
    const float n = clampToRange(clampedLerp(readValue(child), lo, hi), lo, hi);
    // Both kinds of cutoff are measured from kNoteLow, even though the sub range starts at 3.48.
    // Note 73.35 becomes 67.35, 55.73 above the low end, and is stored as about 0.451. For a sub
    // cutoff 0.5 is note 63.74 and ends at about 0.429.
    const float y = ((n - kCutoffShiftNotes) - kNoteLow) * scale;
    // The shift pushes the lowest positions below zero; a sub cutoff stored under about 0.117
    // therefore ends at 0.
    writeValue(child, clampToRange(y, 0.0f, 1.0f));
}

// Builds a detached child in the id/value form that valueChild looks up; the caller appends it.
juce::ValueTree paramChild(const juce::String& id, const juce::var& value)
{
    juce::ValueTree child("PARAM");
    child.setProperty("id", id, nullptr);
    child.setProperty("value", value, nullptr);
    return child;
}
} // namespace

void VelmoraProcessor::upgradeStateTree(juce::ValueTree& tree)
{
    if (!tree.isValid())
        return;
    // A document that names no version, or no number, is applied as it stands by a load: so it
    // is here, and an audition sounds as the load that follows it.
    const std::optional<int> named = statedoc::formatVersion(tree);
    if (!named.has_value())
        return;
    // Steps run in ascending order, each for documents older than its number: version 1 passes
    // through all of them, version 4 only through the last two. The version attribute is not
    // changed here, so a second call on the same tree would shift the cutoffs and phases again.
    const int version = *named;

    // Only lowers: 0.9 becomes 0.74 and 0.5 stays.
    if (version < 2)
        for (const char* id : { "synth1HighPassRes", "synth2HighPassRes" })
            if (juce::ValueTree child = valueChild(tree, id); child.isValid())
                writeValue(child, std::min(kMaxHighPassResonance, readValue(child)));

    if (version < 3)
    {
        for (const char* id : { "synth1LowPassCutoff", "synth1HighPassCutoff", "synth2LowPassCutoff", "synth2HighPassCutoff" })
            moveCutoff(tree, id, kNoteLow, kNoteHigh, kNoteScale);
        for (const char* id : { "synth1SubCutoff", "synth2SubCutoff" })
            moveCutoff(tree, id, kSubNoteLow, kSubNoteHigh, kSubNoteScale);
    }

    if (version < 4)
    {
        for (int layer = 1; layer <= 2; ++layer)
            for (int lfo = 1; lfo <= 3; ++lfo)
            {
                const juce::String prefix = "synth" + juce::String(layer) + "Lfo" + juce::String(lfo);
                juce::ValueTree phase = valueChild(tree, (prefix + "Phase").toRawUTF8());
                const juce::ValueTree wave = valueChild(tree, (prefix + "Wave").toRawUTF8());
                // The phase correction depends on the wave, so a phase without a readable wave
                // stays as it is.
                if (!phase.isValid() || !wave.isValid())
                    continue;
                const int w = statedoc::toIntClamped(statedoc::numberFromVar(wave.getProperty("value")), INT_MIN, INT_MAX, -1);
                float p = readValue(phase);
                // Waves 0 and 1 move by a quarter cycle, 2 and 3 by a half, wrapping at 1: 0.9
                // becomes 0.15 for wave 1, and 0.75 becomes 0.25 for wave 2. Other waves keep
                // their phase.
                if (w == 0 || w == 1)
                    p = std::fmod(p + 0.25f, 1.0f);
                else if (w == 2 || w == 3)
                    p = std::fmod(p + 0.5f, 1.0f);
                writeValue(phase, p);
            }
    }

    if (version < 5)
    {
        // Replaces whatever the document held. Since the position is then present, the reader's
        // own default of 0.25 does not come into play.
        tree.setProperty("keyboardScrollerWidth", 300.0, nullptr);
        tree.setProperty("keyboardScrollerPos", static_cast<double>(0.21f), nullptr);
        if (tree.hasProperty("keyboardCorrection"))
        {
            // The value is copied to the child unchanged, even if it is not a number, while the
            // instrument gets it at once only if finite. Removing the attribute keeps
            // readStateAttributes from applying it again.
            const juce::var k = tree.getProperty("keyboardCorrection");
            tree.appendChild(paramChild("keyboardCorrection", k), nullptr);
            const double value = statedoc::numberFromVar(k);
            if (std::isfinite(value))
                instrumentGraph.setKeyboardCorrection(static_cast<float>(std::clamp(value, 0.0, 1.0)));
            tree.removeProperty("keyboardCorrection", nullptr);
        }
        if (tree.hasProperty("hold"))
        {
            // Taken before the attribute is removed, because the new child needs the original
            // value. Hold is also set on the processor right here, not only in the tree.
            const juce::var h = tree.getProperty("hold");
            setHold(statedoc::isTrue(statedoc::numberFromVar(h)));
            tree.appendChild(paramChild("syn_hold_t", h), nullptr);
            tree.removeProperty("hold", nullptr);
        }
    }

    if (version < 6)
        for (const char* name : { "activeMods", "storedMods" })
        {
            // Absent and empty texts are skipped, so no attribute is added to a document that had
            // none.
            const juce::String slots = tree.getProperty(name).toString();
            if (slots.isNotEmpty())
                tree.setProperty(name, text(upgradeModText(slots.toStdString(), version)), nullptr);
        }
}
} // namespace velmora
