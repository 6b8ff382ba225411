// velmora-packs: writes one expansion-pack document with the program's own pack writer, from a
// catalogue file that the sound designer's tool (tools/sound_design) leaves next to the pack's
// preset files:
//
//   <StoreItem name=".." sku=".." description=".." price=".." date=".." author=".." version="1"
//              flag="0" thumbnail="thumbnail.jpg">
//     <preset file="01 Bedrock.velmoraPreset"/> ...
//   </StoreItem>
//
// File names are relative to the catalogue's folder. Usage: velmora-packs CATALOGUE OUTPUT

#include "presets/store_manager.h"

#include <cstdio>

using namespace velmora;

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: velmora-packs CATALOGUE.xml OUTPUT.xml\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File catalogueFile = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const std::unique_ptr<juce::XmlElement> catalogue = juce::parseXML(catalogueFile);
    if (catalogue == nullptr || !catalogue->hasTagName("StoreItem"))
    {
        std::fprintf(stderr, "velmora-packs: %s is not a pack catalogue\n", argv[1]);
        return 1;
    }
    const juce::File folder = catalogueFile.getParentDirectory();

    StoreItem item;
    item.name = catalogue->getStringAttribute("name");
    item.sku = catalogue->getStringAttribute("sku");
    item.description = catalogue->getStringAttribute("description");
    item.price = catalogue->getStringAttribute("price");
    item.date = catalogue->getStringAttribute("date");
    item.author = catalogue->getStringAttribute("author");
    item.version = catalogue->getIntAttribute("version", 1);
    item.flag = catalogue->getIntAttribute("flag", 0);

    juce::StringArray presets;
    for (const auto* preset : catalogue->getChildWithTagNameIterator("preset"))
    {
        const juce::File file = folder.getChildFile(preset->getStringAttribute("file"));
        if (!file.existsAsFile())
        {
            std::fprintf(stderr, "velmora-packs: missing preset file %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        presets.add(file.getFullPathName());
    }
    const juce::String thumbnail = folder.getChildFile(catalogue->getStringAttribute("thumbnail")).getFullPathName();

    const std::unique_ptr<juce::XmlElement> pack = createPackXml(item, thumbnail, presets);
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
    if (pack == nullptr || !pack->writeTo(out))
    {
        std::fprintf(stderr, "velmora-packs: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: \"%s\", %d presets\n", out.getFileName().toRawUTF8(), item.name.toRawUTF8(), presets.size());
    return 0;
}
