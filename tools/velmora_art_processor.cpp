// velmora-art: writes every image of the editor's art as a PNG into a folder, plus contact sheets
// for reviewers: gallery.png (every image, strips shown at a few frames), pages.png (the page
// backgrounds at 1024 wide), assembled.png (images put together as the widgets show them) and
// lookandfeel.png (the base look-and-feel's own controls).
//
//   velmora-art OUTPUT_FOLDER [--sheets-only]
//   velmora-art --app-icons FOLDER SIZE...   the application's icon as FOLDER/<n>x<n>/apps/velmora.png
//                                            (an icon theme's layout), one for each size

#include "lookandfeel/velmora_art.h"
#include "lookandfeel/zn_look_and_feel.h"
#include "platform/command_line.h"
#include "platform/output_file.h"

#include <iostream>

using namespace velmora;

namespace
{
// The image as a PNG file, written whole or not at all; false with the reason said.
bool writePng(const juce::Image& image, const juce::File& file)
{
    juce::MemoryOutputStream encoded;
    juce::PNGImageFormat png;
    std::string error;
    // Encoding goes to memory first, so an image that cannot be encoded never touches the file on
    // disk.
    if (!png.writeImageToStream(image, encoded))
        error = "cannot write " + file.getFullPathName().toStdString() + ": the image cannot be encoded";
    else if (platform::writeWholeFile(file.getFullPathName().toStdString(), encoded.getData(), encoded.getDataSize(),
                                      error))
        return true;
    // Both failures end here. The text goes in as an argument to "%s", so a percent sign in a path
    // is not read as a format.
    cli::complain("%s", error.c_str());
    return false;
}

// The folder, made with its parents where missing; false with the reason said.
bool makeFolder(const juce::File& folder)
{
    const juce::Result made = folder.createDirectory();
    // Success needs both an ok result and a directory in place. When the call itself reported no
    // failure, the message below falls back to the name being taken by a file.
    if (made.wasOk() && folder.isDirectory())
        return true;
    cli::complain("cannot create the folder %s: %s", folder.getFullPathName().toRawUTF8(),
                  made.failed() ? made.getErrorMessage().toRawUTF8() : "a file has that name");
    return false;
}

// Frames shown for a strip in the contact sheet.
std::vector<int> sampleFrames(int frames)
{
    // The result has one, two or five entries, and gallery() derives its cell widths from that
    // count.
    if (frames <= 1)
        return {0};
    if (frames == 2)
        return {0, 1};
    // First, quarter points and last, in whole numbers: 65 frames give 0, 16, 32, 48 and 64. Very
    // short strips repeat frames (3 frames give 0, 0, 1, 2, 2) but still fill five cells.
    return {0, frames / 4, frames / 2, (3 * frames) / 4, frames - 1};
}

// Works in two passes: the first counts cells to size a sheet with room to spare, the second
// places the entries left to right with wrapping, and the unused rows are cut off at the end.
// images must hold one image for each entry of art::imageList(), in the same order, because the
// two are matched by index.
juce::Image gallery(const std::vector<juce::Image>& images)
{
    constexpr int cell = 150, columns = 5, caption = 22;
    std::vector<std::pair<const art::ImageSpec*, const juce::Image*>> shown;
    // The width of 2000 divides the images between the sheets: narrower ones come here, the others
    // go to pageSheet(), so each image is on exactly one of them.
    for (size_t i = 0; i < art::imageList().size(); ++i)
        if (art::imageList()[i].width < 2000)
            shown.emplace_back(&art::imageList()[i], &images[i]);

    // each entry takes as many cells as it shows frames
    int cells = 0;
    for (const auto& [spec, image] : shown)
        cells += (int) sampleFrames(spec->frames).size() + 1;
    // An estimate made before the real wrapping is known: cells divided by the ten in a row,
    // rounded up, plus spare rows for the gaps wrapping leaves. Twelve strips of five frames count
    // 72 cells, so 8 + 4 + 2 = 14 rows, while two strips fit in a row and only 6 get used.
    const int rowsNeeded = (cells + columns * 2 - 1) / (columns * 2) + (int) shown.size() / 3 + 2;

    const int sheetWidth = cell * columns * 2;
    juce::Image sheet(juce::Image::RGB, sheetWidth, rowsNeeded * (cell + caption), true);
    juce::Graphics g(sheet);
    g.fillAll(juce::Colour(0xff1a1a1a));
    int x = 0, y = 0;
    for (const auto& [spec, image] : shown)
    {
        const auto frames = sampleFrames(spec->frames);
        const int width = (int) frames.size() * cell;
        // An entry is never split over two rows. The widest is 5 * 150 = 750, half the sheet, so
        // it always fits on a fresh row, and two of them fill a row exactly without wrapping.
        if (x + width > sheetWidth)
        {
            x = 0;
            y += cell + caption;
        }
        // The frames of a strip lie one below the other, so the height of one is the image's
        // height divided by their number.
        const int fh = spec->height / spec->frames;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const juce::Rectangle<int> box(x + (int) i * cell + 5, y + 5, cell - 10, cell - 10);
            g.setColour(juce::Colour(0xff262320));
            g.fillRect(box);
            const auto frame = image->getClippedImage({0, frames[i] * fh, spec->width, fh});
            // Large frames shrink to the 140 pixel box with their proportions kept; small ones
            // stay at their own size and are not blown up.
            g.drawImageWithin(frame, box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                              juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
        }
        g.setColour(juce::Colour(0xffd9d8d6));
        g.setFont(fontForStyle("Book", 15.0f));
        g.drawText(juce::String(spec->name) + "  " + juce::String(spec->width) + "x" + juce::String(spec->height)
                       + (spec->frames > 1 ? " [" + juce::String(spec->frames) + "]" : juce::String()),
                   x + 5, y + cell, width - 10, caption, juce::Justification::centredLeft, true);
        x += width;
    }
    // y is still the top of the last row, so this cuts just below its caption. A clipped image
    // shares the pixels of its source; the copy lets the oversized sheet be freed.
    return sheet.getClippedImage({0, 0, sheetWidth, y + cell + caption}).createCopy();
}

juce::Image pageSheet(const std::vector<juce::Image>& images)
{
    std::vector<const juce::Image*> pages;
    for (size_t i = 0; i < art::imageList().size(); ++i)
        if (art::imageList()[i].width >= 2000)
            pages.push_back(&images[i]);
    // Each page is stretched to exactly this size whatever its own proportions, and page i starts
    // at i * 573.
    const int w = 1024, h = 573;
    juce::Image sheet(juce::Image::RGB, w, h * (int) pages.size(), true);
    juce::Graphics g(sheet);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    for (size_t i = 0; i < pages.size(); ++i)
        g.drawImage(*pages[i], 0, (int) i * h, w, h, 0, 0, pages[i]->getWidth(), pages[i]->getHeight());
    return sheet;
}

// One frame of a strip, sharing the pixels of the whole image. The name must be in the image list,
// as the spec is used without a check. The frame is clamped, so asking a strip of 64 frames for
// frame 70 gives frame 63.
juce::Image frameOf(const char* name, int frame)
{
    const auto* spec = art::findImage(name);
    const int fh = spec->height / spec->frames;
    return art::getImage(name).getClippedImage({0, juce::jlimit(0, spec->frames - 1, frame) * fh, spec->width, fh});
}

// Images put together as the widgets will show them: meters over their faces, knobs with the
// position indicator, LEDs with their glows, keys with their level and overlay images.
juce::Image assembledSheet()
{
    juce::Image sheet(juce::Image::RGB, 1500, 1300, true);
    juce::Graphics g(sheet);
    g.fillAll(juce::Colour(0xff1a1a1a));
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);

    // meters: face 1440 × 358, needles in 540 × 250 windows at (130, 110) and (768, 110)
    const std::pair<const char*, std::pair<int, int>> faces[] = {{"meterFaceVu", {107, 90}}, {"meterFaceCorrelation", {64, 40}}};
    for (int i = 0; i < 2; ++i)
    {
        // The faces start at 20 and 400; at 358 high, the first leaves a gap of 22, and the second
        // ends at 758, above the knobs at 790.
        const int y = 20 + i * 380;
        g.drawImageAt(art::getImage(faces[i].first), 30, y);
        // The 30 is the face's own left margin on the sheet, added to the window's place within
        // the face. The 542 by 270 source is squeezed slightly to fill the window.
        g.drawImage(frameOf("vuMeter", faces[i].second.first), 30 + 130, y + 110, 540, 250, 0, 0, 542, 270);
        g.drawImage(frameOf("vuMeter", faces[i].second.second), 30 + 768, y + 110, 540, 250, 0, 0, 542, 270);
    }

    // knobs at 2× with the indicator as the knob look-and-feel places it
    const char* faceNames[] = {"knobFaceA", "knobFaceB", "knobFaceC"};
    for (int i = 0; i < 6; ++i)
    {
        // Positions 0, 25, 50, 75, 100 and 125 on a scale of 128, so the three faces are each seen
        // at two positions.
        const int index = i * 25;
        const float x = 40.0f + i * 240.0f, y = 790.0f;
        g.drawImage(frameOf(faceNames[i % 3], index), {x, y, 200, 200});
        // The sweep is 5.288 radians, about 303 degrees, so each step of 25 turns the indicator by
        // about 59 degrees. The two quarter turns subtracted at the end make a half turn.
        const float angle = (float) index / 128.0f * 5.2883477f - 2.6354473f - 1.5707964f - 1.5707964f;
        // The order matters. The steps work in a knob 100 units wide: halving and moving puts the
        // indicator's pixel (10, 2) at the centre (50, 50), the rotation turns it about that
        // centre, and only then is the whole doubled to 200 pixels and moved to the knob's place.
        const auto t = juce::AffineTransform::scale(0.5f)
                           .translated(50 - 5, 50 - 1)
                           .rotated(angle, 50, 50)
                           .scaled(2.0f)
                           .translated(x, y);
        g.drawImageTransformed(art::getImage("knobPositionIndicator"), t);
    }

    // LEDs with glows (glow at half its pixel size, centred on the LED, one unit lower)
    for (int i = 0; i < 5; ++i)
    {
        const float cx = 80.0f + i * 110.0f, cy = 1080.0f;
        const float level = i / 4.0f;
        auto glow = art::getImage("modulatorLedGlow");
        // The glow fades with the level, from invisible on the first LED to full on the fifth.
        g.setOpacity(level);
        g.drawImage(glow, {cx - 50, cy - 50 + 2, 100, 100});
        // The opacity would otherwise carry over to the LED, which must be drawn solid over its
        // glow; its brightness comes from the strip frame, 0, 16, 32, 48 or 64.
        g.setOpacity(1.0f);
        g.drawImage(frameOf("modulatorLedStrip", juce::roundToInt(level * 64)), {cx - 25, cy - 25, 50, 50});
    }
    for (int i = 0; i < 8; ++i)
    {
        // Every fourth frame, from 3 to 31.
        const int frame = i * 4 + 3;
        g.drawImage(frameOf("cvLamp", frame), {620.0f + i * 80.0f, 1010.0f, 73, 131});
    }

    // keys: background, level lifted by the value, overlay, note name
    for (int i = 0; i < 8; ++i)
    {
        const bool white = i % 2 == 0;
        const float value = (float) i / 7.0f;
        const float x = 40.0f + i * 120.0f, y = 1150.0f;
        // Restores clip, origin and scale at the end of each pass; without it they would add up
        // from key to key.
        juce::Graphics::ScopedSaveState save(g);
        // Set before the origin and scale change, so it is in sheet pixels: 148 and 140 are half
        // of 295 and 279, rounded up. It cuts off the parts of the level image that stick out
        // above or below the key.
        g.reduceClipRegion(juce::Rectangle<int>((int) x, (int) y, 110, white ? 148 : 140));
        g.setOrigin((int) x, (int) y);
        g.addTransform(juce::AffineTransform::scale(0.5f));
        const int h = white ? 295 : 279;
        g.drawImage(art::getImage(white ? "keyWhiteBackground" : "keyBlackBackground"), {0, 0, 110, (float) h});
        // The level image keeps its size and slides up with the value: on a white key its top
        // would go from 35 at value 0 to 35 - 295 = -260 at value 1, leaving only its lowest 35
        // units in view.
        g.drawImage(art::getImage(white ? "keyWhiteLevel" : "keyBlackLevel"), {4, 35.0f - h * value, 102, (float) h});
        g.drawImage(art::getImage("keyOverlay"), {0, 0, 110, (float) h + 1});
        g.setFont(fontForStyle("Bold", 28.0f));
        // Only the first key has the value 0 and gets the grey name.
        g.setColour(juce::Colour(value > 0 ? 0xfff1d154 : 0xff999999));
        g.drawText(juce::String("C") + juce::String(i), 0, 0, 110, 40, juce::Justification::centred, true);
    }
    return sheet;
}

// Lays real controls out on a panel that is never put on the desktop and takes a snapshot of it.
// The look-and-feel is declared before the panel and the controls so that it outlives them, and it
// is detached from the panel and from the default before it goes.
juce::Image lookAndFeelSheet()
{
    // As in the editor and the app: plain fonts reach the embedded faces through the default.
    ZNLookAndFeel lnf;
    juce::LookAndFeel::setDefaultLookAndFeel(&lnf);
    juce::Component panel;
    panel.setLookAndFeel(&lnf);
    panel.setSize(900, 320);
    panel.setOpaque(true);

    // Owns the controls made with new below. Being declared after the panel, it deletes them while
    // their parent still exists.
    juce::OwnedArray<juce::Component> children;
    auto add = [&](juce::Component* c, juce::Rectangle<int> bounds) {
        children.add(c);
        panel.addAndMakeVisible(c);
        c->setBounds(bounds);
    };
    auto* plain = new juce::TextButton("Save Preset");
    add(plain, {20, 20, 250, 56});
    auto* on = new juce::TextButton("Toggled on");
    on->setClickingTogglesState(true);
    on->setToggleState(true, juce::dontSendNotification);
    add(on, {290, 20, 250, 56});
    auto* tick = new juce::ToggleButton("Send MIDI controllers");
    tick->setToggleState(true, juce::dontSendNotification);
    add(tick, {20, 100, 420, 50});
    auto* untick = new juce::ToggleButton("Show welcome pages");
    add(untick, {20, 160, 420, 50});
    auto* disabled = new juce::ToggleButton("Disabled option");
    disabled->setEnabled(false);
    add(disabled, {20, 220, 420, 50});
    auto* label = new juce::Label({}, "Label text in the palette");
    label->setFont(fontForStyle("Book", 28.0f));
    add(label, {460, 100, 420, 40});
    auto* bold = new juce::Label({}, "Bold 44 title");
    bold->setFont(fontForStyle("Bold", 44.0f));
    add(bold, {460, 150, 420, 60});

    // The panel is declared opaque but paints nothing itself, so this child has to fill its whole
    // area.
    struct Background : juce::Component
    {
        void paint(juce::Graphics& g) override { g.fillAll(findColour(juce::ResizableWindow::backgroundColourId)); }
    } background;
    panel.addAndMakeVisible(background);
    background.setBounds(panel.getLocalBounds());
    // Added last, it would otherwise lie in front and hide the controls.
    background.toBack();

    auto image = panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);
    {
        // No menu is opened; its background is drawn straight onto the snapshot, in the free space
        // below the labels. The block ends the drawing before the image is returned.
        juce::Graphics g(image);
        g.setOrigin(460, 230);
        lnf.drawPopupMenuBackground(g, 420, 70);
        g.setColour(lnf.findColour(juce::PopupMenu::textColourId));
        g.setFont(fontForStyle("Book", 28.0f));
        g.drawText("Popup menu background", 10, 0, 400, 70, juce::Justification::centredLeft);
    }
    for (auto* c : children)
        c->setLookAndFeel(nullptr);
    panel.setLookAndFeel(nullptr);
    // The default must not keep pointing at lnf, which is destroyed when this function returns.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    return image;
}

void usage(std::FILE* to)
{
    std::fprintf(to, "velmora-art: draws every image of the editor's art into a folder as a PNG, with contact sheets\n"
                     "(gallery.png, pages.png, assembled.png, lookandfeel.png) for review; needs no display\n\n"
                     "usage: velmora-art OUTPUT_FOLDER [--sheets-only]\n"
                     "       velmora-art --app-icons FOLDER SIZE...\n"
                     "  --sheets-only    write only the contact sheets\n"
                     "  --app-icons      draw the application icon at each SIZE into\n"
                     "                   FOLDER/SIZExSIZE/apps/velmora.png (for installing)\n"
                     "  --help           print this and exit\n");
}
} // namespace

int main(int argc, char** argv)
{
    cli::programName() = "velmora-art";
    platform::removePartialFilesOnSignal();
    const juce::ArgumentList args(argc, argv);
    juce::String folderName;
    bool sheetsOnly = false;
    bool appIcons = false;
    juce::StringArray iconSizes;
    // Arguments are judged in order: the first one that is not an option is the folder, and later
    // ones are sizes in icon mode or an error otherwise. --app-icons counts only as the very first
    // argument; anywhere else it is refused as unknown.
    for (int i = 0; i < args.size(); ++i)
    {
        const juce::String a = args[i].text;
        if (cli::isHelpOption(a.toStdString()))
        {
            usage(stdout);
            return 0;
        }
        if (a == "--sheets-only")
            sheetsOnly = true;
        else if (a == "--app-icons" && i == 0)
            appIcons = true;
        else if (args[i].isOption())
            return cli::unknownOption(a.toStdString());
        else if (folderName.isEmpty())
            folderName = a;
        else if (appIcons)
            iconSizes.add(a);
        else
            return cli::unknownOption(a.toStdString());
    }
    if (folderName.isEmpty() || (appIcons && iconSizes.isEmpty()))
    {
        cli::complain(appIcons ? "--app-icons needs a folder and at least one size" : "needs the folder to write into");
        usage(stderr);
        return cli::kUsageError;
    }
    // Comes after the argument checks, so help and usage errors end without starting the
    // framework, and before any drawing.
    juce::ScopedJuceInitialiser_GUI juce;
    if (appIcons)
    {
        // A relative name is taken from the working directory; an absolute path is used as it is.
        const juce::File root = juce::File::getCurrentWorkingDirectory().getChildFile(folderName);
        for (const auto& text : iconSizes)
        {
            // Sizes are checked one at a time as they are drawn, so icons before a bad size are
            // already written when the run stops.
            const auto size = cli::integerOption("--app-icons", text.toStdString(), "an icon size in pixels", 1, 1024);
            if (!size)
                return cli::kUsageError;
            const juce::String dim = juce::String(*size) + "x" + juce::String(*size);
            const juce::File file = root.getChildFile(dim).getChildFile("apps").getChildFile("velmora.png");
            // The folder must come first; the icon is only drawn when its folder exists. A size of
            // 48 ends up in 48x48/apps/velmora.png.
            if (!makeFolder(file.getParentDirectory()) || !writePng(art::renderAppIcon(int(*size)), file))
                return cli::kRunFailed;
        }
        return 0;
    }
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(folderName);
    if (!makeFolder(folder))
        return cli::kRunFailed;

    // Filled in the order of art::imageList(), which gallery() and pageSheet() rely on to match
    // images with their specs.
    std::vector<juce::Image> images;
    for (const auto& spec : art::imageList())
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Drawn even with --sheets-only, since the sheets are made from these images. The time
        // printed covers the drawing alone, not the encoding or writing.
        images.push_back(art::renderImage(spec.name));
        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
        if (!sheetsOnly && !writePng(images.back(), folder.getChildFile(juce::String(spec.name) + ".png")))
            return cli::kRunFailed;
        std::cout << spec.name << " " << spec.width << "x" << spec.height << " drawn in " << juce::String(ms, 1)
                  << " ms\n";
    }
    // Stops at the first sheet that fails; files written before it stay in the folder.
    if (!writePng(gallery(images), folder.getChildFile("gallery.png"))
        || !writePng(pageSheet(images), folder.getChildFile("pages.png"))
        || !writePng(lookAndFeelSheet(), folder.getChildFile("lookandfeel.png"))
        || !writePng(assembledSheet(), folder.getChildFile("assembled.png")))
        return cli::kRunFailed;
    std::cout << "wrote " << folder.getFullPathName() << "\n";
    return 0;
}
