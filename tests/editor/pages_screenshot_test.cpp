// Draws each page of the standalone editor at 1024 x 790 offscreen to
// <build>/pages-shots/<page>.png, for looking at: labels, clipping, overlaps.

#include "pages_fixture.h"
#include "editor/welcome_component.h"

namespace velmora::test
{
TEST(PageShots, EachPageDrawsAtTheStandaloneDefaultSize)
{
    StandaloneScope standalone;
    EditorRig rig;
    auto& editor = *rig.editor;
    editor.setSize(1024, 790);
    // The snapshot draws child components too, so the welcome component must be hidden to stay out
    // of the pictures.
    editor.getWelcome().setVisible(false);
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile("pages-shots");
    folder.createDirectory();
    const std::pair<int, const char*> pages[] = { { 0, "synth1" },   { 1, "cntrl1" }, { 2, "synth2" },
                                                  { 3, "cntrl2" },   { 4, "output" }, { VelmoraEditor::kScalePage, "scale" } };
    for (const auto& [page, name] : pages)
    {
        editor.selectPage(page);
        // The timer's work is called by hand, because no messages run between choosing the page
        // and drawing it.
        editor.timerCallback(VelmoraEditor::refreshTimer);
        const auto image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
        EXPECT_EQ(image.getWidth(), 1024);
        EXPECT_EQ(image.getHeight(), 790);
        const auto file = folder.getChildFile(juce::String(name) + ".png");
        // A FileOutputStream on an existing file writes at its end, so without this a second run
        // would put the new picture behind the old one.
        file.deleteFile();
        juce::FileOutputStream out(file);
        EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }
}
} // namespace velmora::test
