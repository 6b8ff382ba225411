#include "presets/preset_record.h"
#include "presets/store_manager.h"
#include "selftest/registered_tests.h"

#include <memory>

#ifndef VELMORA_SOURCE_DIR
#define VELMORA_SOURCE_DIR ""
#endif

namespace velmora::selftest
{
namespace
{
// Where the pack catalogue's source lay when this program was built; the test's input files are
// found from there, so the test is meant for the build machine.
constexpr const char* kCatalogueSourceFile = VELMORA_SOURCE_DIR "/presets/store_manager.cpp";

// Six of our presets, in alphabetical order: the order of the pack's archive entries.
constexpr const char* kPackPresetNames[] { "Bedrock Sine", "Classic Reese", "Deep Sub",
                                           "Dub Sub",      "Glide Sub",     "Heavy Sine" };
} // namespace

ZNStoreManagerTests::~ZNStoreManagerTests() = default;

juce::String ZNStoreManagerTests::getSourceRelativeFile(const juce::String& relativePath)
{
    return juce::File(kCatalogueSourceFile).getParentDirectory().getChildFile(relativePath).getFullPathName();
}

void ZNStoreManagerTests::runTest()
{
    beginTest("Init");

    const juce::String iconPath = getSourceRelativeFile("../resources/selftest/pack-icon.png");
    StoreItem item;
    item.name = "Test Preset Pack";
    item.sku = "TestPresetPack";
    item.description = "Description Text";
    item.price = "$0.99 USD";
    item.date = "2023/10/26";
    item.author = "Tests";
    item.flag = 1;
    item.version = 1;
    item.thumbnail = iconPath;

    juce::StringArray presetPaths;
    for (const char* name : kPackPresetNames)
        presetPaths.add(getSourceRelativeFile("../resources/selftest/presets/" + juce::String(name) + ".velmoraPreset"));

    const std::unique_ptr<juce::XmlElement> pack = createPackXml(item, iconPath, presetPaths);
    expect(pack != nullptr);
    if (pack == nullptr)
        return;

    expect(pack->getStringAttribute("name") == item.name);
    expect(pack->getStringAttribute("sku") == item.sku);
    expect(pack->getStringAttribute("description") == item.description);
    expect(pack->getStringAttribute("author") == item.author);
    expect(pack->getStringAttribute("date") == item.date);
    expect(pack->getStringAttribute("price") == item.price);
    expectEquals(pack->getIntAttribute("flag", 0), 1, "Flag invalid");

    const auto* data = pack->getChildByName("data");
    expect(data != nullptr);
    if (data == nullptr)
        return;
    const juce::String text = data->getAllSubText();
    expect(text.isNotEmpty());
    juce::MemoryBlock zipped;
    zipped.fromBase64Encoding(text);
    expect(zipped.getSize() > 0);

    juce::MemoryInputStream zipStream(zipped, false);
    juce::ZipFile archive(zipStream);
    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        if (archive.getEntry(i) == nullptr)
            continue;
        const std::unique_ptr<juce::InputStream> entry(archive.createStreamForEntry(i));
        if (entry == nullptr)
            continue;
        juce::MemoryBlock bytes;
        entry->readIntoMemoryBlock(bytes);
        const auto record = PresetRecord::fromXmlText(bytes.toString());
        const juce::String expected = i < presetPaths.size()
                                          ? juce::File(presetPaths[i]).getFileNameWithoutExtension()
                                          : juce::String();
        expectEquals(record.name, expected, "Pack Preset name missmatch");
    }
}
} // namespace velmora::selftest
