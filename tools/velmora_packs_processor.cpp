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

#include "common/bounded_file.h"
#include "common/string_fold.h"
#include "common/xml_gate.h"
#include "presets/preset_record.h"
#include "presets/store_manager.h"
#include "platform/command_line.h"
#include "platform/output_file.h"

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
    // Through the XML gate: only a regular file of bounded size, refused whole when it is cut
    // short or holds anything but plain elements.
    const xml::Document catalogue = xml::readFile(catalogueFile);
    if (!catalogue)
    {
        cli::complain("%s is not a pack catalogue: %s", files[0].toRawUTF8(), catalogue.problem.toRawUTF8());
        return 1;
    }
    if (!velmora::fold::isTagName(*catalogue.root, "StoreItem"))
    {
        cli::complain("%s is not a pack catalogue: its root element is <%s>, not <StoreItem>", files[0].toRawUTF8(),
                      catalogue.root->getTagName().substring(0, 40).toRawUTF8());
        return 1;
    }
    const juce::File folder = catalogueFile.getParentDirectory();

    StoreItem item;
    item.name = catalogue.root->getStringAttribute("name");
    item.sku = catalogue.root->getStringAttribute("sku");
    item.description = catalogue.root->getStringAttribute("description");
    item.price = catalogue.root->getStringAttribute("price");
    item.date = catalogue.root->getStringAttribute("date");
    item.author = catalogue.root->getStringAttribute("author");
    item.version = catalogue.root->getIntAttribute("version", 1);
    item.flag = catalogue.root->getIntAttribute("flag", 0);

    // Every file the catalogue names is read here first, so that none is silently left out of
    // the pack: a preset must be a preset document, the picture a regular file.
    juce::StringArray presets;
    for (const auto* preset : catalogue.root->getChildIterator())
    {
        if (!velmora::fold::isTagName(*preset, "preset"))
            continue;
        const juce::File file = folder.getChildFile(preset->getStringAttribute("file"));
        juce::MemoryBlock bytes;
        juce::String reason;
        if (!readBoundedRegularFile(file, static_cast<size_t>(kMaxPresetDocumentBytes), bytes, reason))
        {
            cli::complain("cannot read the preset file %s: %s", file.getFullPathName().toRawUTF8(), reason.toRawUTF8());
            return 1;
        }
        if (const xml::Document document = xml::parse(bytes); !document)
        {
            cli::complain("the preset file %s is not a preset document: %s", file.getFullPathName().toRawUTF8(),
                          document.problem.toRawUTF8());
            return 1;
        }
        presets.add(file.getFullPathName());
    }
    juce::String thumbnail;
    if (const juce::String named = catalogue.root->getStringAttribute("thumbnail"); named.isNotEmpty())
    {
        const juce::File file = folder.getChildFile(named);
        juce::MemoryBlock bytes;
        juce::String reason;
        if (!readBoundedRegularFile(file, kMaxPackDataBytes, bytes, reason))
        {
            cli::complain("cannot read the thumbnail %s: %s", file.getFullPathName().toRawUTF8(), reason.toRawUTF8());
            return 1;
        }
        thumbnail = file.getFullPathName();
    }

    const std::unique_ptr<juce::XmlElement> pack = createPackXml(item, thumbnail, presets);
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(files[1]);
    if (pack == nullptr)
    {
        cli::complain("cannot make the pack for %s", files[1].toRawUTF8());
        return 1;
    }
    // Written as every tool writes: each step checked, a folder never replaced, a device or pipe
    // the user named written into.
    const std::string text = xml::writtenText(*pack, {}, xml::Form::asciiReferences);
    std::string error;
    if (!platform::writeWholeFile(files[1].toStdString(), text.data(), text.size(), error))
    {
        cli::complain("%s", error.c_str());
        return 1;
    }
    std::printf("%s: \"%s\", %d presets\n", out.getFileName().toRawUTF8(), item.name.toRawUTF8(), presets.size());
    return 0;
}
