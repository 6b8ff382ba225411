// The quality gate of the sound library: every factory program and every preset of the built-in
// packs loads without a diagnostic, keeps its values inside their ranges, sounds (notes 36 and
// 48 held for two seconds are clearly audible, finite and never above full scale) and falls
// silent after its release unless its delay keeps echoing; no two presets are the same sound.
// The rendering is split into shards that ctest runs in parallel.

#include "engine/mod_slot_text.h"
#include "presets/plugin_preset_manager.h"
#include "presets/store_manager.h"
#include "processor/factory_presets.h"
#include "processor_fixture.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace velmora::test
{
namespace
{
constexpr int kPackCount = 3;
constexpr int kPresetsPerPack = 35;
constexpr int kShards = 12;

// Half the usual rate halves the work of the four-times oversampled graph; the bass range and
// the levels measured here do not depend on it.
constexpr double kRate = 22050.0;
constexpr int kBlock = 256;
constexpr double kHeldSeconds = 2.0;
// Note 36 is released for a second before note 48 starts; after note 48 the release must have
// died away within a few seconds.
constexpr double kGapSeconds = 1.0;
constexpr double kReleaseSeconds = 2.5;
// The end of the release window that must be silent.
constexpr double kSilentTailSeconds = 0.25;
constexpr float kSilent = 0.00001f;
constexpr double kAudibleDb = -40.0;

struct Preset
{
    juce::String label; // "program 12 Foo" or "pack Bar: Foo"
    juce::XmlElement document;
};

// Every factory program, then every pack preset, as the library holds them.
std::vector<Preset> allPresets(VelmoraProcessor& p)
{
    std::vector<Preset> presets;
    for (int i = 0; i < p.getNumPrograms(); ++i)
        if (auto doc = p.getFactoryPresetXml(i))
            presets.push_back({ "program " + juce::String(i) + " " + doc->getStringAttribute("name"), *doc });
    for (const StoreItem* item : p.getStoreManager().items)
        for (const juce::XmlElement* doc : item->presets)
            presets.push_back({ "pack " + item->name + ": " + doc->getStringAttribute("name"), *doc });
    return presets;
}

std::vector<Preset>& presetsOnce()
{
    static std::vector<Preset> presets = [] {
        initialiseJuce();
        freshConfigFolder();
        VelmoraProcessor p;
        return allPresets(p);
    }();
    return presets;
}

float parameterValue(const juce::XmlElement& doc, const char* id)
{
    const juce::XmlElement* child = doc.getChildByAttribute("id", id);
    return child != nullptr ? static_cast<float>(child->getDoubleAttribute("value")) : 0.0f;
}

juce::MidiMessage note(int number, bool on)
{
    return on ? juce::MidiMessage::noteOn(1, number, static_cast<juce::uint8>(100))
              : juce::MidiMessage::noteOff(1, number, static_cast<juce::uint8>(0));
}

struct Levels
{
    double heldSquares = 0.0;
    int64_t heldFrames = 0;
    float peak = 0.0f;
    bool finite = true;
    float tailBlockRms = 0.0f; // the loudest block of the silent tail
};

// Renders `seconds` in host blocks, `first` delivered at the first frame.
void render(VelmoraProcessor& p, const juce::MidiMessage& first, double seconds, bool held, double tailFrom,
            Levels& levels)
{
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    midi.addEvent(first, 0);
    const int64_t frames = static_cast<int64_t>(seconds * kRate);
    const int64_t tailStart = static_cast<int64_t>(tailFrom * kRate);
    for (int64_t start = 0; start < frames; start += kBlock)
    {
        buffer.clear();
        p.processBlock(buffer, midi);
        midi.clear();
        double blockSquares = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
            {
                const float s = buffer.getSample(c, i);
                if (!std::isfinite(s))
                    levels.finite = false;
                levels.peak = std::max(levels.peak, std::abs(s));
                blockSquares += static_cast<double>(s) * s;
            }
        if (held)
        {
            levels.heldSquares += blockSquares;
            levels.heldFrames += kBlock;
        }
        else if (start >= tailStart)
        {
            const float rms = static_cast<float>(std::sqrt(blockSquares / (2.0 * kBlock)));
            levels.tailBlockRms = std::max(levels.tailBlockRms, rms);
        }
    }
}

// Loads the document as the library does and returns what the processor printed meanwhile.
juce::String load(VelmoraProcessor& p, const juce::XmlElement& document)
{
    ::testing::internal::CaptureStdout();
    const bool loaded = p.getPresetManager().loadPresetXml(&document);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi); // the routings arrive with the first block
    const std::string printed = ::testing::internal::GetCapturedStdout();
    return loaded ? juce::String(printed) : juce::String("not loaded. ") + juce::String(printed);
}
} // namespace

TEST(FactorySounds, TheLibraryHoldsEveryProgramAndEveryPackPreset)
{
    initialiseJuce();
    freshConfigFolder();
    VelmoraProcessor p;
    ASSERT_EQ(p.getNumPrograms(), kNumFactoryPresets);
    for (int i = 0; i < kNumFactoryPresets; ++i)
        EXPECT_NE(p.getFactoryPresetXml(i), nullptr) << "program " << i;
    EXPECT_EQ(p.getProgramName(kInitProgram), "Init");
    ASSERT_EQ(p.getStoreManager().items.size(), kPackCount);
    for (const StoreItem* item : p.getStoreManager().items)
        EXPECT_EQ(item->presets.size(), kPresetsPerPack) << item->name;
    EXPECT_EQ(p.getPresetManager().getNumPresets(), kNumFactoryPresets + kPackCount * kPresetsPerPack);
}

// The values the editor's own check reads from the synth 1 knobs of a new instance.
TEST(FactorySounds, TheStartupSoundShowsTheExpectedKnobValues)
{
    initialiseJuce();
    freshConfigFolder();
    VelmoraProcessor p;
    EXPECT_NEAR(p.getRawParameterValue("synth1LowPassCutoff"), 0.2f, 0.1f);
    EXPECT_NEAR(p.getRawParameterValue("synth1LowPassRes"), 0.5f, 0.1f);
    EXPECT_EQ(p.getRawParameterValue("synth1OscWave"), 5.0f);
    EXPECT_NEAR(p.getRawParameterValue("synth1LowPassEGAmt"), 0.37f, 0.1f);
}

// Init is plain: one oscillator on layer 1, both low-pass filters open without resonance, the sub
// one octave down, every other value at its default.
TEST(FactorySounds, InitIsOneCleanOscillator)
{
    initialiseJuce();
    freshConfigFolder();
    VelmoraProcessor p;
    const auto init = p.getFactoryPresetXml(kInitProgram);
    ASSERT_NE(init, nullptr);
    const std::map<juce::String, float> changed { { "synth1Osc2Level", 0.0f }, { "synth1NoiseLevel", 0.0f },
                                                 { "synth1SubLevel", 0.0f },  { "synth2Osc2Level", 0.0f },
                                                 { "synth2NoiseLevel", 0.0f }, { "synth2SubLevel", 0.0f },
                                                 { "synth2MixerMute", 1.0f },
                                                 { "synth1LowPassCutoff", 1.0f }, { "synth1LowPassRes", 0.0f },
                                                 { "synth2LowPassCutoff", 1.0f }, { "synth2LowPassRes", 0.0f },
                                                 { "synth1SubOctave", 0.0f },     { "synth2SubOctave", 0.0f } };
    for (const auto* child : init->getChildIterator())
    {
        const juce::String id = child->getStringAttribute("id");
        auto* parameter = p.getValueTreeState().getParameter(id);
        ASSERT_NE(parameter, nullptr) << id;
        const auto it = changed.find(id);
        const float expected = it != changed.end() ? it->second : parameter->convertFrom0to1(parameter->getDefaultValue());
        EXPECT_NEAR(child->getDoubleAttribute("value"), expected, 1e-6) << id;
    }
}

// Every stored value lies in the closed range of a parameter the processor has.
TEST(FactorySounds, EveryValueLiesInItsParametersRange)
{
    initialiseJuce();
    freshConfigFolder();
    VelmoraProcessor p;
    for (const Preset& preset : presetsOnce())
    {
        int children = 0;
        for (const auto* child : preset.document.getChildWithTagNameIterator("PARAM"))
        {
            ++children;
            const juce::String id = child->getStringAttribute("id");
            ASSERT_NE(p.getValueTreeState().getParameter(id), nullptr) << preset.label << " " << id;
            const juce::NormalisableRange<float> range = p.getValueTreeState().getParameterRange(id);
            const double v = child->getDoubleAttribute("value");
            EXPECT_TRUE(std::isfinite(v) && range.start <= static_cast<float>(v) && static_cast<float>(v) <= range.end)
                << preset.label << " " << id << " = " << child->getStringAttribute("value") << " outside "
                << range.start << " .. " << range.end;
        }
        EXPECT_EQ(children, preset.document.getNumChildElements()) << preset.label;
        EXPECT_GE(children, 172) << preset.label;
    }
}

TEST(FactorySounds, NamesAreUniqueAndEveryDesignedSoundIsTagged)
{
    std::set<juce::String> keys;
    for (const Preset& preset : presetsOnce())
    {
        const juce::String name = preset.document.getStringAttribute("name");
        EXPECT_TRUE(name.isNotEmpty()) << preset.label;
        EXPECT_TRUE(keys.insert(preset.document.getStringAttribute("author") + ":" + name).second)
            << "two presets keyed " << preset.document.getStringAttribute("author") << ":" << name;
        if (name != "Init")
        {
            EXPECT_TRUE(preset.document.getStringAttribute("tags").isNotEmpty()) << preset.label;
        }
    }
}

TEST(FactorySounds, NoTwoPresetsAreTheSameSound)
{
    std::map<juce::String, juce::String> sounds;
    for (const Preset& preset : presetsOnce())
    {
        juce::String sound;
        for (const auto* child : preset.document.getChildWithTagNameIterator("PARAM"))
            sound << child->getStringAttribute("id") << "=" << juce::String(child->getDoubleAttribute("value"), 5) << ";";
        sound << preset.document.getStringAttribute("activeMods") << ";"
              << preset.document.getStringAttribute("duophonicEnabled");
        const auto [it, added] = sounds.emplace(sound, preset.label);
        EXPECT_TRUE(added) << preset.label << " is the same sound as " << it->second;
    }
}

class FactorySoundShard : public ::testing::TestWithParam<int>
{
};

TEST_P(FactorySoundShard, EveryPresetLoadsCleanlySoundsAndFallsSilent)
{
    initialiseJuce();
    const std::vector<Preset>& presets = presetsOnce();
    for (size_t k = static_cast<size_t>(GetParam()); k < presets.size(); k += kShards)
    {
        const Preset& preset = presets[k];
        SCOPED_TRACE(preset.label.toStdString());
        freshConfigFolder();
        VelmoraProcessor p;
        p.prepareToPlay(kRate, kBlock);
        p.getEngine()->setMidiInputChannel(0);

        EXPECT_EQ(load(p, preset.document), "");
        const std::string routings = preset.document.getStringAttribute("activeMods").toStdString();
        EXPECT_EQ(modSlotGroupCount(writeActiveModsText(*p.getModMatrix())), modSlotGroupCount(routings));

        const bool echoes = parameterValue(preset.document, "synth1DelayMix") > 0.0f;
        for (const int number : { 36, 48 })
        {
            SCOPED_TRACE("note " + std::to_string(number));
            Levels levels;
            const bool last = number == 48;
            const double release = last ? kReleaseSeconds : kGapSeconds;
            render(p, note(number, true), kHeldSeconds, true, 0.0, levels);
            render(p, note(number, false), release, false, release - kSilentTailSeconds, levels);
            const double heldDb =
                10.0 * std::log10(levels.heldSquares / (2.0 * static_cast<double>(levels.heldFrames)) + 1e-30);
            EXPECT_TRUE(levels.finite);
            EXPECT_GT(heldDb, kAudibleDb);
            EXPECT_LE(levels.peak, 1.0f);
            if (last && !echoes)
            {
                EXPECT_LT(levels.tailBlockRms, kSilent);
            }
            // Note 48 starts from silence, whatever note 36 left behind.
            p.releaseResources();
            p.prepareToPlay(kRate, kBlock);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, FactorySoundShard, ::testing::Range(0, kShards));
} // namespace velmora::test
