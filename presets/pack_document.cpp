// The pack document: writer (StoreItem::toXml, zipPresetFiles, createPackXml) and reader
// (StoreItem::fromXml). Reading treats the document as outside input: every size it declares is
// checked against what is really there before anything is allocated for it.

#include "common/safe_file.h"
#include "presets/preset_files.h"
#include "presets/preset_record.h"
#include "presets/store_manager.h"
#include "platform/number_text.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>

namespace velmora
{
namespace
{
// At most this many preset documents are taken from one archive.
constexpr int kMaxPackEntries = 4096;
// The preset text one pack may carry, taken together: far above the built-in packs (a few
// hundred kilobytes), low enough that reading a pack stays well within a second.
constexpr size_t kMaxPackPresetTextBytes = 8 * 1024 * 1024;

// Only regular files are read, and only up to their bound: a named pipe or a device named as a
// picture or a preset is never opened.
bool readPackInput(const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();
    if (file.getFullPathName().isEmpty())
        return false;
    const safe_file::Contents contents = safe_file::readRegularFile(file, maxBytes);
    if (contents.outcome == safe_file::Outcome::missing
        || (contents.outcome == safe_file::Outcome::notRegular && file.isDirectory()))
        return false;
    if (!contents.wasRead())
    {
        std::printf("StoreItem: %s was left out of the pack: it is %s\n", file.getFullPathName().toRawUTF8(),
                    contents.problem.toRawUTF8());
        return false;
    }
    bytes.append(contents.bytes.data(), contents.bytes.size());
    return true;
}

juce::String base64OfFile(const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!readPackInput(file, kMaxPackDataBytes, bytes))
        return {};
    return bytes.toBase64Encoding();
}

// The entry's bytes when it holds at most kMaxPresetDocumentBytes; reading stops one byte past
// the limit whatever the entry's header claims.
bool readEntry(juce::ZipFile& zip, int index, juce::MemoryBlock& bytes)
{
    const auto* entry = zip.getEntry(index);
    if (entry == nullptr || entry->uncompressedSize > kMaxPresetDocumentBytes)
        return false;
    std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(index));
    if (stream == nullptr)
        return false;
    bytes.reset();
    stream->readIntoMemoryBlock(bytes, static_cast<ssize_t>(kMaxPresetDocumentBytes + 1));
    return static_cast<juce::int64>(bytes.getSize()) <= kMaxPresetDocumentBytes;
}
// A whole-number attribute as the product writes it (a plain decimal number); absent gives
// `fallback`, and so does any other text, which is reported with the pack and attribute names.
int wholeNumberAttribute(const juce::XmlElement& element, const char* name, int fallback)
{
    if (!element.hasAttribute(name))
        return fallback;
    const juce::String text = element.getStringAttribute(name);
    const std::optional<double> number = platform::readPlainDecimal(text.toStdString());
    if (!number || *number != std::trunc(*number) || *number < double(INT_MIN) || *number > double(INT_MAX))
    {
        std::printf("StoreItem: pack \"%s\" has %s = \"%s\", which is no whole number; %d used\n",
                    element.getStringAttribute("name").substring(0, 80).toRawUTF8(), name,
                    text.substring(0, 40).toRawUTF8(), fallback);
        return fallback;
    }
    return static_cast<int>(*number);
}
} // namespace

bool decodeBase64Block(const juce::String& text, juce::MemoryBlock& block, size_t maxBytes)
{
    block.reset();
    const int dot = text.indexOfChar('.');
    if (dot <= 0 || dot > 10)
        return false;

    const juce::String count = text.substring(0, dot);
    if (!count.containsOnly("0123456789"))
        return false;
    const juce::uint64 numBytes = static_cast<juce::uint64>(count.getLargeIntValue());
    // Six bits per character after the dot.
    const juce::uint64 available = static_cast<juce::uint64>(text.length() - dot - 1) * 6 / 8;
    if (numBytes > maxBytes || numBytes > available)
        return false;

    if (!block.fromBase64Encoding(text))
    {
        block.reset();
        return false;
    }
    return true;
}

juce::MemoryBlock zipPresetFiles(const juce::Array<juce::File>& files)
{
    juce::ZipFile::Builder builder;
    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        if (!readPackInput(file, static_cast<size_t>(kMaxPresetDocumentBytes), bytes))
            continue;
        // As the builder stores a file added with an empty stored path: under its own name.
        builder.addEntry(new juce::MemoryInputStream(std::move(bytes)), 0, file.getFileName(),
                         file.getLastModificationTime());
    }

    juce::MemoryOutputStream out(256);
    builder.writeToStream(out, nullptr);
    return out.getMemoryBlock();
}

std::unique_ptr<juce::XmlElement> StoreItem::toXml(const StoreItem& item, const juce::File& thumbnailFile,
                                                   const juce::Array<juce::File>& presetFiles)
{
    auto element = std::make_unique<juce::XmlElement>("StoreItem");
    element->setAttribute("name", item.name);
    element->setAttribute("sku", item.sku);
    element->setAttribute("description", item.description);
    element->setAttribute("date", item.date);
    element->setAttribute("author", item.author);
    element->setAttribute("version", juce::String(item.version));
    element->setAttribute("price", item.price);
    element->setAttribute("flag", juce::String(item.flag));
    element->setAttribute("thumbnail", base64OfFile(thumbnailFile));

    auto* data = element->createNewChildElement("data");
    data->addTextElement(zipPresetFiles(presetFiles).toBase64Encoding());
    return element;
}

std::unique_ptr<juce::XmlElement> createPackXml(const StoreItem& item, const juce::String& thumbnailPath,
                                                const juce::StringArray& presetPaths)
{
    juce::Array<juce::File> files;
    for (const auto& path : presetPaths)
        files.add(juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File());
    const juce::File thumbnail =
        juce::File::isAbsolutePath(thumbnailPath) ? juce::File(thumbnailPath) : juce::File();
    return StoreItem::toXml(item, thumbnail, files);
}

std::unique_ptr<StoreItem> StoreItem::fromXml(const juce::XmlElement* element)
{
    if (element == nullptr)
        return nullptr;

    auto item = std::make_unique<StoreItem>();
    item->name = element->getStringAttribute("name");
    item->sku = element->getStringAttribute("sku");
    item->price = element->getStringAttribute("price");
    item->thumbnail = element->getStringAttribute("thumbnail");
    item->date = element->getStringAttribute("date");
    item->author = element->getStringAttribute("author");
    item->description = element->getStringAttribute("description");
    item->version = wholeNumberAttribute(*element, "version", 0);
    item->flag = wholeNumberAttribute(*element, "flag", 0);

    juce::MemoryBlock archive;
    if (!decodeBase64Block(element->getAllSubText(), archive) || archive.isEmpty())
        return item;

    juce::MemoryInputStream archiveStream(archive, false);
    juce::ZipFile zip(archiveStream);
    const int numEntries = juce::jmin(zip.getNumEntries(), kMaxPackEntries);
    juce::MemoryBlock bytes;
    // Compressed entries inflate: the documents taken together have a bound of their own, so a
    // small archive cannot fill memory, or the reader's time, with thousands of large documents.
    size_t taken = 0;
    for (int i = 0; i < numEntries; ++i)
    {
        if (!readEntry(zip, i, bytes))
            continue;
        if (bytes.getSize() > kMaxPackPresetTextBytes - taken)
        {
            std::printf("StoreItem: the pack \"%s\" holds more preset text than its limit; the rest was "
                        "skipped\n",
                        item->name.toRawUTF8());
            break;
        }
        taken += bytes.getSize();
        // Entry names are never used: nothing from a pack reaches the file system from here.
        if (auto preset = parseXmlWithinLimits(bytes.getData(), bytes.getSize()))
            item->presets.add(new juce::XmlElement(*preset));
    }
    return item;
}
} // namespace velmora
