/*
 * Turns the texts of a form and a set of preset records into an XML pack document, and reads such
 * documents back into store items. buildPackXml checks the fields for both saving and previewing;
 * each then converts the result to text and passes it through readPackText before using it. A
 * build fills the item held by the form and leaves the reason for a refusal in buildProblem. A
 * preview swaps that item for the one read back, because the pack page goes on pointing at it, so
 * the item must not be freed while it is shown.
 */
#include "browser/store_share_component.h"

#include "common/image_decoding.h"
#include "browser/store_component.h"
#include "common/bounded_file.h"
#include "common/safe_file.h"
#include "common/string_fold.h"
#include "common/xml_gate.h"
#include "editor/velmora_editor.h"
#include "lookandfeel/zn_look_and_feel.h"
#include "platform/number_text.h"
#include "presets/preset_files.h"
#include "presets/preset_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace velmora
{
namespace
{
constexpr int kMargin = 20;
constexpr int kFieldHeight = 40;
constexpr int kDescriptionHeight = 200;
constexpr int kPresetFilesHeight = 350;
constexpr int kImageHeight = 200;
constexpr int kButtonWidth = 140;
constexpr int kButtonHeight = 40;
// Three slots of 150, each holding a button of 140 with 5 free on either side.
constexpr int kButtonRowWidth = 450;
// The preset-files field shows at most this much of each path; the pack takes it whole.
constexpr int kShownPathLength = 200;

// Saving and previewing share this conversion, so the text tried by reading it back is the text
// that goes on to the file, apart from the line ends.
juce::String packDocumentText(const juce::XmlElement& document)
{
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    const std::string text = xml::writtenText(document, format, xml::Form::asciiReferences);
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
} // namespace

namespace
{
// Common end of the text and file readers. The parse result is tested first, since the root is
// used right after it, and then the root's tag decides whether this is a pack at all.
std::unique_ptr<StoreItem> readPackDocument(const xml::Document& document, juce::String& problem)
{
    if (!document)
    {
        problem = "It was refused: " + document.problem + ".";
        return nullptr;
    }
    const auto& root = document.root;
    if (!fold::isTagName(*root, "StoreItem"))
    {
        // The tag comes from the document and may be very long, so the message quotes at most 40
        // characters of it.
        problem = "It is not a pack document (its root element is <" + root->getTagName().substring(0, 40) + ">).";
        return nullptr;
    }
    problem.clear();
    return StoreItem::fromXml(root.get());
}
} // namespace

std::unique_ptr<StoreItem> readPackText(const juce::String& text, juce::String& problem)
{
    return readPackDocument(xml::parse(text), problem);
}

// Failures to read the file get their own messages here; failures in its content come from
// readPackDocument and are put behind the file's name.
std::unique_ptr<StoreItem> readPackFile(const juce::File& file, juce::String& problem)
{
    const juce::String name = "\"" + file.getFileName().substring(0, 80) + "\"";
    // Checked on the opened file itself: nothing can be swapped in between a check and the read.
    const safe_file::Contents contents = safe_file::readRegularFile(file, xml::kMaxDocumentBytes);
    switch (contents.outcome)
    {
    case safe_file::Outcome::read:
        break;
    case safe_file::Outcome::missing:
    case safe_file::Outcome::notRegular:
        problem = "The pack file " + name + " does not exist or is not a file.";
        return nullptr;
    case safe_file::Outcome::tooLarge:
        problem = "The pack file " + name + " is too large to be a pack.";
        return nullptr;
    case safe_file::Outcome::unreadable:
        problem = "The pack file " + name + " could not be read.";
        return nullptr;
    }
    auto item = readPackDocument(xml::parse(contents.bytes), problem);
    // The result reads like: The pack file "a.velmoraPack" was not opened. It was refused: and
    // then the parser's reason.
    if (item == nullptr)
        problem = "The pack file " + name + " was not opened. " + problem;
    return item;
}

StoreShareComponent::StoreShareComponent() : item(std::make_unique<StoreItem>())
{
    struct Start
    {
        ShownTextField<>& field;
        juce::String text;
    };
    // The starting texts of version and flag are the fields' own names, which buildPackXml takes
    // as 0. Changing one here without changing the name there would make an untouched form fail to
    // build.
    const Start starts[] = { { nameField, "Name" },
                             { skuField, "sku" },
                             { descriptionField, "description" },
                             { presetFilesField, {} },
                             { thumbnailField, "/thumbnail.png" },
                             { authorField, "author" },
                             { versionField, "version" },
                             { flagField, "flag" },
                             { dateField, juce::Time::getCurrentTime().formatted("%Y-%m-%d") },
                             { priceField, "$4.99 USD" } };
    for (const auto& start : starts)
    {
        const bool multiLine = &start.field == &descriptionField || &start.field == &presetFilesField;
        // The preset list is display only: updatePresetFilesText fills it from the records, and a
        // build never reads it.
        const bool enabled = &start.field != &presetFilesField;
        // The two flags are locals of one loop pass, so they are captured by value and a kept copy
        // of the function stays valid.
        start.field.setSetUp([multiLine, enabled](juce::TextEditor& field) {
            field.setMultiLine(multiLine, true);
            field.setEnabled(enabled);
            field.setColour(juce::TextEditor::backgroundColourId, juce::Colour(ZNColours::panel));
            field.setColour(juce::TextEditor::outlineColourId, juce::Colour(ZNColours::nearBlack));
            field.setColour(juce::TextEditor::textColourId, juce::Colour(ZNColours::text));
            field.setFont(fontForStyle("Book", 28.0f));
        });
        // The text follows the set-up because a JUCE text editor applies its font and text colour
        // to text inserted afterwards.
        start.field.setText(start.text);
        addAndMakeVisible(start.field);
    }
    imageArea.setImagePlacement(juce::RectanglePlacement::centred);
    addAndMakeVisible(imageArea);
    addAndMakeVisible(saveButton);
    addAndMakeVisible(previewButton);
    addAndMakeVisible(closeButton);

    // The argument true makes JUCE ask before an existing file is chosen. Cancelling returns an
    // empty File, on which savePack stops without a message.
    chooseSaveTarget = [] {
        juce::FileChooser chooser("Save as...", juce::File(), "*.velmoraPack");
        return chooser.browseForFileToSave(true) ? chooser.getResult() : juce::File();
    };
    // The store is looked up when a problem is reported, since the form has no parent yet while it
    // is being constructed. Without a store above it the message is dropped.
    reportProblem = [this](const juce::String& message) {
        if (auto* store = findParentComponentOfClass<StoreComponent>())
            store->getEditor().showAlert("Pack builder", message);
    };
}

StoreShareComponent::~StoreShareComponent() = default;

void StoreShareComponent::setPresetRecords(const juce::Array<PresetRecord>& newRecords)
{
    records = newRecords;
    updatePresetFilesText();
}

void StoreShareComponent::visibilityChanged() { updatePresetFilesText(); }

// Skips records without a file path, by the same test as buildPackXml, so the lines shown match
// the paths handed to the pack.
void StoreShareComponent::updatePresetFilesText()
{
    juce::String text;
    for (const auto& record : records)
        if (record.filePath.isNotEmpty())
            text << record.filePath.substring(0, kShownPathLength) << "\n";
    presetFilesField.setText(text);
}

// Checks run in the order name, numbers, thumbnail, and the first failure returns null with its
// reason in buildProblem. Fields are stored in the item along the way, so a build refused for its
// version has already changed the name, sku and price.
std::unique_ptr<juce::XmlElement> StoreShareComponent::buildPackXml()
{
    // A pack whose name shows nothing would be a blank tile in the store: refused as an empty one.
    item->name = presetNameFromText(nameField.getText());
    if (item->name.isEmpty())
    {
        buildProblem = "The pack needs a name with a letter, a digit or a sign that shows.";
        std::printf("StoreShareComponent: %s\n", buildProblem.toRawUTF8());
        return nullptr;
    }
    item->sku = skuField.getText().trim();
    item->description = descriptionField.getText().trim();
    item->date = dateField.getText().trim();
    item->author = authorField.getText().trim();
    item->price = priceField.getText().trim();
    // From here on an empty buildProblem means that no check has failed. savePackTo relies on this
    // to choose its general message when the document is null for another reason.
    buildProblem.clear();
    // Typed numbers as every typed number reads; an empty field, or one still showing its name,
    // is 0.
    for (auto [field, name, target] : { std::tuple { &versionField, "version", &item->version },
                                        std::tuple { &flagField, "flag", &item->flag } })
    {
        const juce::String typed = field->getText().trim();
        *target = 0;
        if (typed.isEmpty() || typed == name)
            continue;
        const platform::TypedNumber number = platform::readTypedNumber(typed.toStdString(), platform::TextUnit::none, false);
        // 3 passes; 2.5 differs from its truncated value 2 and is refused, and so is 2147483648,
        // which is over the limit. The range must be tested before the cast below, because
        // converting a double that does not fit an int is undefined.
        if (!number.ok() || number.value != std::trunc(number.value) || !(std::abs(number.value) <= 2147483647.0))
        {
            // The parser's reason is added only when the text was no number; 2.5 is read without a
            // problem, so its message ends after "whole number".
            buildProblem = "The " + juce::String(name) + " \"" + typed.substring(0, 40) + "\" is no whole number"
                           + (number.ok() ? juce::String() : ": " + juce::String(platform::describe(number.problem)))
                           + ".";
            std::printf("StoreShareComponent: %s\n", buildProblem.toRawUTF8());
            return nullptr;
        }
        *target = static_cast<int>(number.value);
    }

    // Only regular files are read: a typed path naming a pipe or a device would never end.
    auto readable = [](const juce::String& path) {
        // The path is tested first because juce::File expects an absolute path.
        return juce::File::isAbsolutePath(path) && isRegularFile(juce::File(path));
    };
    juce::StringArray presetPaths;
    // A path that cannot be read is added as an empty string rather than skipped, so the list
    // keeps one entry for each record that has a path.
    for (const auto& record : records)
        if (record.filePath.isNotEmpty())
            presetPaths.add(readable(record.filePath) ? record.filePath : juce::String());

    // No file under the name (the starting text, usually): a pack without thumbnail. Something
    // there that is not a usable image is refused, never shipped.
    const juce::String thumbnailPath = thumbnailField.getText().trim();
    juce::MemoryBlock thumbnail;
    // A relative or empty text counts as no thumbnail. A folder does exist, so it goes on to
    // thumbnailFromFile and is refused there.
    if (juce::File::isAbsolutePath(thumbnailPath) && juce::File(thumbnailPath).exists())
    {
        juce::String problem;
        if (!thumbnailFromFile(juce::File(thumbnailPath), thumbnail, problem))
        {
            buildProblem = "The thumbnail " + thumbnailPath.substring(0, 200) + " cannot be used: " + problem + ".";
            std::printf("StoreShareComponent: %s\n", buildProblem.toRawUTF8());
            return nullptr;
        }
    }
    auto document = createPackXml(*item, juce::String(), presetPaths);
    // The attribute is written even without a picture, then as an empty text. JUCE's encoding puts
    // the byte count and a dot in front, so it has to be read with fromBase64Encoding and not with
    // a standard Base64 decoder.
    if (document != nullptr)
        document->setAttribute("thumbnail", thumbnail.isEmpty() ? juce::String() : thumbnail.toBase64Encoding());
    return document;
}

// Limits apply in turn: the file's size before its bytes are used, the source's sides while
// decoding, and the final side by scaling. The output is emptied at the start and set at the very
// end, so a failure leaves it empty.
bool StoreShareComponent::thumbnailFromFile(const juce::File& file, juce::MemoryBlock& png, juce::String& problem)
{
    png.reset();
    juce::MemoryBlock bytes;
    if (!readBoundedRegularFile(file, kMaxThumbnailFileBytes, bytes, problem))
        return false;
    juce::Image image = decodeImageSafely(bytes.getData(), bytes.getSize(), kMaxThumbnailSourceSide, problem);
    if (!image.isValid())
        return false;
    const int side = std::max(image.getWidth(), image.getHeight());
    if (side > kThumbnailSide)
    {
        // 1000 by 500 gives a scale of 0.412 and becomes 412 by 206. The lower bound of 1 matters
        // for thin images: 4096 by 4 would round to a height of 0. Images already within the limit
        // are not enlarged.
        const double scale = static_cast<double>(kThumbnailSide) / side;
        image = image.rescaled(std::max(1, juce::roundToInt(image.getWidth() * scale)),
                               std::max(1, juce::roundToInt(image.getHeight() * scale)),
                               juce::Graphics::highResamplingQuality);
    }
    juce::MemoryOutputStream out;
    juce::PNGImageFormat format;
    if (!format.writeImageToStream(image, out))
    {
        problem = "it could not be written as PNG";
        return false;
    }
    png = out.getMemoryBlock();
    return true;
}

// Reports its own failures, either from the build or from reading the text back, so a caller that
// gets null need not report again.
std::unique_ptr<StoreItem> StoreShareComponent::buildStoreItem()
{
    const auto document = buildPackXml();
    if (document == nullptr)
    {
        // Calling an empty std::function throws, so it is tested before use.
        if (reportProblem)
            reportProblem("The pack cannot be previewed. " + buildProblem);
        return nullptr;
    }
    // Through the text, as a saved file would be read: the preview shows exactly what "Save" writes.
    juce::String problem;
    auto built = readPackText(packDocumentText(*document), problem);
    if (built == nullptr && reportProblem)
        reportProblem("The pack cannot be previewed. " + problem);
    return built;
}

// The target is not touched until the document has been built and read back, so a refused pack
// leaves an existing file alone.
bool StoreShareComponent::savePackTo(const juce::File& target, juce::String& problem)
{
    const auto document = buildPackXml();
    const juce::String name = "\"" + target.getFullPathName() + "\"";
    if (document == nullptr)
    {
        problem = buildProblem.isNotEmpty() ? buildProblem : juce::String("The pack could not be built.");
        return false;
    }
    // Only what the product will open again: the same reader as the store's.
    const juce::String text = packDocumentText(*document);
    juce::String unreadable;
    if (readPackText(text, unreadable) == nullptr)
    {
        problem = "The pack was not saved: it could not be opened again. " + unreadable;
        return false;
    }
    // The new text goes to a temporary file that then takes the target's place, so a failed
    // write leaves an existing file whole.
    if (const auto written = safe_file::replaceContent(target, withCrLfLineEnds(text)); !written)
    {
        problem = "The pack could not be saved to " + name + ": " + written.problem + ".";
        return false;
    }
    problem.clear();
    return true;
}

// Asks for the target before building, so problems in the form are reported after the dialog has
// closed.
void StoreShareComponent::savePack()
{
    if (!chooseSaveTarget)
        return;
    const juce::File target = chooseSaveTarget();
    if (target == juce::File())
        return;
    juce::String problem;
    if (!savePackTo(target, problem) && reportProblem)
        reportProblem(problem);
}

// The old item must stay alive until the store has been given the new one and has forgotten the
// old presets. A failed build takes the same path with null, which is why the item can be null at
// the end and is replaced; buildPackXml uses it without a test.
void StoreShareComponent::previewInStore()
{
    auto* store = findParentComponentOfClass<StoreComponent>();
    if (store == nullptr)
        return;
    // The page gets the new item before the old one goes, and the store forgets any audition
    // it remembered from the old one.
    std::unique_ptr<StoreItem> built = buildStoreItem();
    std::swap(item, built);
    store->showPack(item.get());
    store->forgetPresetsOf(built.get());
    built.reset();
    // The form's next build needs an item to fill.
    if (item == nullptr)
        item = std::make_unique<StoreItem>();
}

void StoreShareComponent::buttonClicked(juce::Button* button)
{
    if (button == &saveButton)
        savePack();
    else if (button == &previewButton)
        previewInStore();
    else if (button == &closeButton)
        setVisible(false);
}

// Stacks the fields from the top, each taking at most the height that is left. All rows together
// need 8 x 40 + 200 + 350 + 200 = 1070, and a lower form shrinks the last ones, down to nothing.
void StoreShareComponent::resized()
{
    auto area = getLocalBounds().reduced(kMargin);
    area.setSize(juce::jmax(0, area.getWidth()), juce::jmax(0, area.getHeight()));
    auto take = [&area](int height) { return area.removeFromTop(juce::jmin(height, area.getHeight())); };

    for (auto* field : { &dateField, &nameField, &skuField, &authorField, &versionField, &flagField, &priceField,
                         &thumbnailField })
        field->setBounds(take(kFieldHeight));
    descriptionField.setBounds(take(kDescriptionHeight));
    presetFilesField.setBounds(take(kPresetFilesHeight));
    imageArea.setBounds(take(kImageHeight));

    // With at least 40 left the buttons sit at the bottom. With 20 left they start 10 above the
    // remaining strip and end 10 below it.
    const int top = area.getHeight() >= kButtonHeight ? area.getBottom() - kButtonHeight
                                                      : area.getY() + (area.getHeight() - kButtonHeight) / 2;
    // Centres the row of buttons: a width of 1250 gives 20 + (1250 - 40 - 450) / 2 = 400, so the
    // buttons start at 405, 555 and 705.
    const int left = kMargin + (getWidth() - 2 * kMargin - kButtonRowWidth) / 2;
    previewButton.setBounds(left + 5, top, kButtonWidth, kButtonHeight);
    closeButton.setBounds(left + 155, top, kButtonWidth, kButtonHeight);
    saveButton.setBounds(left + 305, top, kButtonWidth, kButtonHeight);
}
} // namespace velmora
