// velmora-art: writes every image of the editor's art as a PNG into a folder, plus contact sheets
// for reviewers: gallery.png (every image, strips shown at a few frames), pages.png (the page
// backgrounds at 1024 wide) and lookandfeel.png (the base look-and-feel's own controls).
//
//   velmora-art OUTPUT_FOLDER [--sheets-only]

#include "lookandfeel/velmora_art.h"
#include "lookandfeel/zn_look_and_feel.h"

#include <iostream>

using namespace velmora;

namespace
{
bool writePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image, out);
}

// Frames shown for a strip in the contact sheet.
std::vector<int> sampleFrames(int frames)
{
    if (frames <= 1)
        return {0};
    if (frames == 2)
        return {0, 1};
    return {0, frames / 4, frames / 2, (3 * frames) / 4, frames - 1};
}

juce::Image gallery(const std::vector<juce::Image>& images)
{
    constexpr int cell = 150, columns = 5, caption = 22;
    std::vector<std::pair<const art::ImageSpec*, const juce::Image*>> shown;
    for (size_t i = 0; i < art::imageList().size(); ++i)
        if (art::imageList()[i].width < 2000)
            shown.emplace_back(&art::imageList()[i], &images[i]);

    // each entry takes as many cells as it shows frames
    int cells = 0;
    for (const auto& [spec, image] : shown)
        cells += (int) sampleFrames(spec->frames).size() + 1;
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
        if (x + width > sheetWidth)
        {
            x = 0;
            y += cell + caption;
        }
        const int fh = spec->height / spec->frames;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const juce::Rectangle<int> box(x + (int) i * cell + 5, y + 5, cell - 10, cell - 10);
            g.setColour(juce::Colour(0xff262320));
            g.fillRect(box);
            const auto frame = image->getClippedImage({0, frames[i] * fh, spec->width, fh});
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
    return sheet.getClippedImage({0, 0, sheetWidth, y + cell + caption}).createCopy();
}

juce::Image pageSheet(const std::vector<juce::Image>& images)
{
    std::vector<const juce::Image*> pages;
    for (size_t i = 0; i < art::imageList().size(); ++i)
        if (art::imageList()[i].width >= 2000)
            pages.push_back(&images[i]);
    const int w = 1024, h = 573;
    juce::Image sheet(juce::Image::RGB, w, h * (int) pages.size(), true);
    juce::Graphics g(sheet);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    for (size_t i = 0; i < pages.size(); ++i)
        g.drawImage(*pages[i], 0, (int) i * h, w, h, 0, 0, pages[i]->getWidth(), pages[i]->getHeight());
    return sheet;
}

juce::Image lookAndFeelSheet()
{
    ZNLookAndFeel lnf;
    juce::Component panel;
    panel.setLookAndFeel(&lnf);
    panel.setSize(900, 320);
    panel.setOpaque(true);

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

    struct Background : juce::Component
    {
        void paint(juce::Graphics& g) override { g.fillAll(findColour(juce::ResizableWindow::backgroundColourId)); }
    } background;
    panel.addAndMakeVisible(background);
    background.setBounds(panel.getLocalBounds());
    background.toBack();

    auto image = panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);
    {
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
    return image;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: velmora-art OUTPUT_FOLDER [--sheets-only]\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const bool sheetsOnly = argc > 2 && juce::String(argv[2]) == "--sheets-only";
    if (!folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    std::vector<juce::Image> images;
    for (const auto& spec : art::imageList())
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        images.push_back(art::renderImage(spec.name));
        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
        if (!sheetsOnly && !writePng(images.back(), folder.getChildFile(juce::String(spec.name) + ".png")))
        {
            std::cerr << "cannot write " << spec.name << "\n";
            return 1;
        }
        std::cout << spec.name << " " << spec.width << "x" << spec.height << " drawn in " << juce::String(ms, 1)
                  << " ms\n";
    }
    bool ok = writePng(gallery(images), folder.getChildFile("gallery.png"));
    ok = writePng(pageSheet(images), folder.getChildFile("pages.png")) && ok;
    ok = writePng(lookAndFeelSheet(), folder.getChildFile("lookandfeel.png")) && ok;
    std::cout << "wrote " << folder.getFullPathName() << "\n";
    return ok ? 0 : 1;
}
