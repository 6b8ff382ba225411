// What instances in one process share: the built-in packs' preset documents are one read-only
// copy for all of them, while each instance keeps its own library (user presets, filter, the
// pack list it was given) and its own catalogue once its store page asks for it.

#include "processor_fixture.h"

#include "presets/plugin_preset_manager.h"
#include "presets/store_manager.h"
#include "processor/factory_presets.h"

#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{
class SharedLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuce();
        freshConfigFolder();
    }
};

int packPresetCount(VelmoraProcessor& p)
{
    return p.getPresetManager().getNumPackPresets();
}
} // namespace

TEST_F(SharedLibrary, TwoInstancesHoldOneCopyOfThePackPresets)
{
    VelmoraProcessor a;
    VelmoraProcessor b;
    PluginPresetManager& libraryA = a.getPresetManager();
    PluginPresetManager& libraryB = b.getPresetManager();
    ASSERT_GT(libraryA.getNumPackPresets(), 0);
    ASSERT_EQ(libraryA.getNumPackPresets(), libraryB.getNumPackPresets());
    for (int i = 0; i < libraryA.getNumPackPresets(); ++i)
    {
        ASSERT_NE(libraryA.getPackPresetXml(i), nullptr);
        EXPECT_EQ(libraryA.getPackPresetXml(i), libraryB.getPackPresetXml(i)) << "pack preset " << i;
    }
    EXPECT_EQ(libraryA.getPackPresetXml(libraryA.getNumPackPresets()), nullptr);
    EXPECT_EQ(libraryA.getPackPresetXml(-1), nullptr);

    // The shared documents are the catalogue's presets with the pack's name and date, as an
    // instance's own catalogue holds them.
    const ZNStoreManager& catalogue = a.getStoreManager();
    int n = 0;
    for (const StoreItem* item : catalogue.items)
        for (const juce::XmlElement* preset : item->presets)
        {
            const juce::XmlElement* shared = libraryB.getPackPresetXml(n++);
            ASSERT_NE(shared, nullptr);
            EXPECT_TRUE(shared->isEquivalentTo(preset, false)) << preset->getStringAttribute("name");
            EXPECT_EQ(shared->getStringAttribute("author"), item->name);
            EXPECT_EQ(shared->getStringAttribute("date"), item->date);
        }
    EXPECT_EQ(n, libraryB.getNumPackPresets());
}

TEST_F(SharedLibrary, AChangeInOneInstanceLeavesTheOthersLibraryCorrect)
{
    VelmoraProcessor a;
    VelmoraProcessor b;
    PluginPresetManager& libraryA = a.getPresetManager();
    PluginPresetManager& libraryB = b.getPresetManager();
    const int packs = packPresetCount(b);
    const int presetsB = libraryB.getNumPresets();
    const juce::XmlElement* firstPack = libraryB.getPackPresetXml(0);

    // A user preset saved in one instance: the other sees it once it rescans, and its pack
    // presets are the same documents as before.
    ASSERT_TRUE(libraryA.saveCurrentPresetAs("Shared Change"));
    EXPECT_GE(libraryA.indexOfPresetNamed("Shared Change", false), 0);
    libraryB.rebuildLibrary();
    EXPECT_GE(libraryB.indexOfPresetNamed("Shared Change", false), 0);
    EXPECT_EQ(libraryB.getNumPresets(), presetsB + 1);
    EXPECT_EQ(libraryB.getPackPresetXml(0), firstPack);

    // Each keeps its own filter.
    libraryA.setFilter("Shared Change", true, false, {}, {});
    EXPECT_EQ(libraryA.getNumFilteredPresets(), 1);
    EXPECT_EQ(libraryB.getNumFilteredPresets(), libraryB.getNumPresets());

    // One instance's pack list replaced: the other's stays whole, and loading one of its pack
    // presets loads that pack's document.
    libraryA.clearPackPresets();
    libraryA.rebuildLibrary();
    EXPECT_EQ(packPresetCount(a), 0);
    ASSERT_EQ(packPresetCount(b), packs);
    const juce::String name = firstPack->getStringAttribute("name");
    const int index = libraryB.indexOfPresetNamed(name, true);
    ASSERT_GE(index, 0);
    libraryB.setFilter({}, false, false, {}, {});
    const int filtered = libraryB.indexOfFilteredPreset(libraryB.getPreset(index).key);
    ASSERT_TRUE(libraryB.selectPreset(filtered));
    EXPECT_EQ(libraryB.getCurrentPresetName(), name);

    // A pack preset added to one instance stays its own.
    libraryA.addPackPreset(juce::XmlElement("VelmoraPreset"));
    EXPECT_EQ(packPresetCount(a), 1);
    EXPECT_EQ(packPresetCount(b), packs);
}

TEST_F(SharedLibrary, ANewInstanceAfterTheLastOneReadsThePacksAgain)
{
    int packs = 0;
    {
        VelmoraProcessor a;
        packs = packPresetCount(a);
    }
    VelmoraProcessor b;
    EXPECT_EQ(packPresetCount(b), packs);
    EXPECT_NE(b.getPresetManager().getPackPresetXml(0), nullptr);
}

TEST_F(SharedLibrary, TheInitStateIsOneTreeThatNoInstanceChanges)
{
    VelmoraProcessor a;
    VelmoraProcessor b;
    ASSERT_TRUE(a.getDefaultState().isValid());
    EXPECT_TRUE(a.getDefaultState() == b.getDefaultState());

    // Init applied in one instance (its copy named "Init" by "User"): the shared tree stays the
    // document, and the other instance resets to the document's values.
    const float initCutoff = b.getResetValue("synth1LowPassCutoff", false);
    juce::RangedAudioParameter* cutoff = a.getValueTreeState().getParameter("synth1LowPassCutoff");
    ASSERT_NE(cutoff, nullptr);
    cutoff->setValueNotifyingHost(cutoff->getValue() > 0.5f ? 0.1f : 0.9f);
    ASSERT_NE(a.getRawParameterValue("synth1LowPassCutoff"), initCutoff);
    a.resetToInitState();
    EXPECT_EQ(a.getLastAppliedState().getProperty("author").toString(), "User");
    EXPECT_FLOAT_EQ(a.getRawParameterValue("synth1LowPassCutoff"), initCutoff);
    const juce::ValueTree& init = b.getDefaultState();
    EXPECT_EQ(init.getProperty("name").toString(), "Init");
    EXPECT_EQ(init.getProperty("author").toString(), "Zarn");
    EXPECT_EQ(static_cast<int>(init.getProperty("version")), 6);
    EXPECT_EQ(init.getNumChildren(), 172);
    EXPECT_EQ(b.getResetValue("synth1LowPassCutoff", false), initCutoff);
}

TEST_F(SharedLibrary, TheSharedInitStateIsReadConcurrentlyByTwoInstances)
{
    auto a = std::make_unique<VelmoraProcessor>();
    auto b = std::make_unique<VelmoraProcessor>();
    const auto read = [](VelmoraProcessor& p, float& sum) {
        for (int i = 0; i < 200; ++i)
        {
            sum += p.getResetValue("synth1LowPassCutoff", false);
            sum += static_cast<float>(p.getDefaultState().createCopy().getNumChildren());
        }
    };
    float sumA = 0.0f, sumB = 0.0f;
    std::thread other([&] { read(*b, sumB); });
    read(*a, sumA);
    other.join();
    EXPECT_EQ(sumA, sumB);

    // Gone with the last instance, made again for the next.
    a.reset();
    b.reset();
    VelmoraProcessor c;
    EXPECT_EQ(c.getDefaultState().getNumChildren(), 172);
}

TEST_F(SharedLibrary, FactoryRecordsAreOneCopyAndWhatOneInstanceChangesStaysItsOwn)
{
    VelmoraProcessor a;
    VelmoraProcessor b;
    PluginPresetManager& libraryA = a.getPresetManager();
    PluginPresetManager& libraryB = b.getPresetManager();
    ASSERT_EQ(libraryA.getNumPresets(), libraryB.getNumPresets());
    int factory = 0;
    for (int i = 0; i < libraryA.getNumPresets(); ++i)
    {
        const PresetRecord ra = libraryA.getPreset(i);
        const PresetRecord rb = libraryB.getPreset(i);
        ASSERT_EQ(ra.key, rb.key);
        if (ra.sourceIndex < 0 || ra.sourceIndex >= kNumFactoryPresets)
            continue;
        ++factory;
        // One text in memory, not two equal ones.
        EXPECT_EQ(ra.name.getCharPointer().getAddress(), rb.name.getCharPointer().getAddress()) << ra.name;
        EXPECT_EQ(ra.key.getCharPointer().getAddress(), rb.key.getCharPointer().getAddress()) << ra.name;
    }
    EXPECT_GT(factory, 100);

    // A factory preset loaded, tagged and saved as a user preset in one instance: the other's
    // factory record and tag list stay as they were, and it finds the user preset on a rescan.
    const int index = libraryA.indexOfPresetNamed(libraryA.getPreset(0).name, true);
    ASSERT_GE(index, 0);
    const PresetRecord before = libraryB.getPreset(libraryB.indexOfPreset(libraryA.getPreset(index).key));
    libraryA.setFilter({}, false, false, {}, {});
    ASSERT_TRUE(libraryA.selectPreset(libraryA.indexOfFilteredPreset(libraryA.getPreset(index).key)));
    libraryA.addTagToCurrentPreset("Only In A");
    ASSERT_TRUE(libraryA.saveCurrentPresetAs("Tagged In A"));
    libraryB.rebuildLibrary();
    const int userIndex = libraryB.indexOfPresetNamed("Tagged In A", false);
    ASSERT_GE(userIndex, 0);
    EXPECT_TRUE(libraryB.getPreset(userIndex).tags.contains("Only In A"));
    const PresetRecord after = libraryB.getPreset(libraryB.indexOfPreset(before.key));
    EXPECT_EQ(after.sourceIndex, before.sourceIndex);
    EXPECT_EQ(after.tags, before.tags);
    EXPECT_FALSE(after.tags.contains("Only In A"));
    EXPECT_EQ(libraryB.getCurrentPresetName(), "Round Bottom");
}

TEST_F(SharedLibrary, TwoLibrariesRebuildConcurrentlyFromTheSharedRecords)
{
    VelmoraProcessor a;
    VelmoraProcessor b;
    PluginPresetManager& libraryA = a.getPresetManager();
    PluginPresetManager& libraryB = b.getPresetManager();
    const int count = libraryA.getNumPresets();
    std::thread other([&] {
        for (int i = 0; i < 20; ++i)
            libraryB.rebuildLibrary();
    });
    for (int i = 0; i < 20; ++i)
        libraryA.rebuildLibrary();
    other.join();
    EXPECT_EQ(libraryA.getNumPresets(), count);
    EXPECT_EQ(libraryB.getNumPresets(), count);
    EXPECT_EQ(libraryA.getPreset(0).key, libraryB.getPreset(0).key);
}
