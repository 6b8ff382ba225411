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
#include "platform/command_line.h"

#include <cstdio>

using namespace velmora;

namespace
{
void usage(std::FILE* to)
{
    std::fprintf(to, "velmora-packs: writes one expansion-pack document from a pack catalogue and the preset files\n"
                     "beside it, with the program's own pack writer\n\n"
                     "usage: velmora-packs CATALOGUE.xml OUTPUT.xml\n"
                     "  --help           print this and exit\n");
}
} // namespace

int main(int argc, char** argv)
{
    cli::programName() = "velmora-packs";
    const juce::ArgumentList args(argc, argv);
    juce::StringArray files;
    for (int i = 0; i < args.size(); ++i)
    {
        const juce::String a = args[i].text;
        if (cli::isHelpOption(a.toStdString()))
        {
            usage(stdout);
            return 0;
        }
        if (args[i].isOption() || files.size() == 2)
            return cli::unknownOption(a.toStdString());
        files.add(a);
    }
    if (files.size() != 2)
    {
        cli::complain("needs a catalogue and the pack file to write");
        usage(stderr);
        return cli::kUsageError;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File catalogueFile = juce::File::getCurrentWorkingDirectory().getChildFile(files[0]);
    const std::unique_ptr<juce::XmlElement> catalogue = juce::parseXML(catalogueFile);
    if (catalogue == nullptr || !catalogue->hasTagName("StoreItem"))
    {
        cli::complain("%s is not a pack catalogue", files[0].toRawUTF8());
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
            cli::complain("missing preset file %s", file.getFullPathName().toRawUTF8());
            return 1;
        }
        presets.add(file.getFullPathName());
    }
    const juce::String thumbnail = folder.getChildFile(catalogue->getStringAttribute("thumbnail")).getFullPathName();

    const std::unique_ptr<juce::XmlElement> pack = createPackXml(item, thumbnail, presets);
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(files[1]);
    if (pack == nullptr || !pack->writeTo(out))
    {
        cli::complain("cannot write %s", files[1].toRawUTF8());
        return 1;
    }
    std::printf("%s: \"%s\", %d presets\n", out.getFileName().toRawUTF8(), item.name.toRawUTF8(), presets.size());
    return 0;
}
