/*
 * Builds a preset pack from embedded files and takes it apart again: attributes of the pack are
 * compared with the StoreItem it was made from, and the presets in its zipped data are compared by
 * name, in the order their paths were passed in. FixtureFolder writes the embedded files to a
 * scratch folder, and currentFixture lets getSourceRelativeFile turn relative paths into paths
 * there. That pointer is set only while runTest has its fixture alive.
 */
#include "common/string_fold.h"
#include "presets/preset_record.h"
#include "presets/store_manager.h"
#include "selftest/registered_tests.h"

#include "velmora_selftest_resources.h"

#include <memory>

namespace velmora::selftest
{
namespace
{
// Six of our presets, in alphabetical order: the order of the pack's archive entries.
constexpr const char* kPackPresetNames[] { "Bedrock Sine", "Classic Reese", "Deep Sub",
                                           "Dub Sub",      "Glide Sub",     "Heavy Sine" };

// The test's input files are embedded, so that it runs from an installed program as well as from
// the build tree. They are written to a scratch folder laid out as the source tree is: the pack
// catalogue's folder beside resources/selftest.
class FixtureFolder
{
public:
    // An unused folder name is picked, so a folder left by another run is neither reused nor
    // overwritten. If one of the folders can't be made, no files are written.
    FixtureFolder()
        : root(juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getNonexistentChildFile("velmora-pack-selftest", {}, false))
    {
        const juce::File resources = root.getChildFile("resources/selftest");
        const bool made = root.getChildFile("presets").createDirectory().wasOk()
                          && resources.getChildFile("presets").createDirectory().wasOk();
        for (int i = 0; made && i < VelmoraSelfTestResources::namedResourceListSize; ++i)
        {
            int size = 0;
            const char* data = VelmoraSelfTestResources::getNamedResource(VelmoraSelfTestResources::namedResourceList[i], size);
            // The two resource arrays run in parallel, so one index gives both the embedded name
            // and the original file name.
            const juce::String name = VelmoraSelfTestResources::originalFilenames[i];
            const juce::File target = name.endsWith(".png") ? resources.getChildFile(name)
                                                             : resources.getChildFile("presets").getChildFile(name);
            if (data != nullptr)
                target.replaceWithData(data, static_cast<size_t>(size));
        }
    }
    ~FixtureFolder() { root.deleteRecursively(); }

    juce::File catalogueFolder() const { return root.getChildFile("presets"); }

private:
    juce::File root;
};

FixtureFolder* currentFixture = nullptr;
} // namespace

ZNStoreManagerTests::~ZNStoreManagerTests() = default;

juce::String ZNStoreManagerTests::getSourceRelativeFile(const juce::String& relativePath)
{
    if (currentFixture == nullptr)
        return {};
    return currentFixture->catalogueFolder().getChildFile(relativePath).getFullPathName();
}

void ZNStoreManagerTests::runTest()
{
    beginTest("Init");
    FixtureFolder fixture;
    currentFixture = &fixture;
    // Declared after fixture and therefore destroyed first: the pointer is cleared before the
    // folder is deleted, on the early returns as well.
    struct Reset
    {
        ~Reset() { currentFixture = nullptr; }
    } reset;

    // The path starts in presets under the scratch root; ".." steps up to the root, which leads to
    // resources/selftest/pack-icon.png there.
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
    // expect records a failure and carries on, so the null pointer has to be kept from the lines
    // below by this return.
    if (pack == nullptr)
        return;

    expect(pack->getStringAttribute("name") == item.name);
    expect(pack->getStringAttribute("sku") == item.sku);
    expect(pack->getStringAttribute("description") == item.description);
    expect(pack->getStringAttribute("author") == item.author);
    expect(pack->getStringAttribute("date") == item.date);
    expect(pack->getStringAttribute("price") == item.price);
    // The default of 0 differs from the expected 1, so a missing attribute fails too.
    expectEquals(pack->getIntAttribute("flag", 0), 1, "Flag invalid");

    const auto* data = fold::childNamed(*pack, "data");
    expect(data != nullptr);
    if (data == nullptr)
        return;
    const juce::String text = data->getAllSubText();
    expect(text.isNotEmpty());
    juce::MemoryBlock zipped;
    // MemoryBlock has its own text form, with the byte count and a dot ahead of the encoded bytes.
    // Text without that prefix leaves the block empty, which the size check below reports.
    zipped.fromBase64Encoding(text);
    expect(zipped.getSize() > 0);

    // The stream reads straight from zipped without a copy, and the archive only borrows the
    // stream. Both must outlive the archive, which this order of declaration ensures.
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
        // Entry 0 must be "Bedrock Sine", the file name of the first path without its extension.
        // An entry past the end of the list is expected to have an empty name, so a surplus named
        // preset fails.
        const juce::String expected = i < presetPaths.size()
                                          ? juce::File(presetPaths[i]).getFileNameWithoutExtension()
                                          : juce::String();
        expectEquals(record.name, expected, "Pack Preset name missmatch");
    }
}
} // namespace velmora::selftest
