// Page pictures: only the page on show holds any, and its background is drawn for the pixels it
// covers on screen.

#include "editor/controllers_panel.h"
#include "editor/output_panel.h"
#include "editor/page_background.h"
#include "editor/synth_panel.h"
#include "lookandfeel/lazy_strip.h"
#include "lookandfeel/velmora_art.h"
#include "pages_fixture.h"
#include "support/message_loop.h"

#include <limits>

namespace velmora::test
{
namespace
{
std::vector<LayerPanel*> parameterPages(VelmoraEditor& editor)
{
    return { &editor.getSynthPanel(0), &editor.getControllersPanel(0), &editor.getSynthPanel(1),
             &editor.getControllersPanel(1), &editor.getOutputPanel() };
}
} // namespace

TEST(PageImages, RenditionWidthFollowsTheScaleWithinItsBounds)
{
    struct Case
    {
        int width;
        float scale;
        int expected;
    };
    const Case cases[] = {
        { 2048, 0.5f, 1024 },  // a 1024-pixel editor
        { 2048, 0.375f, 768 }, // the smallest editor
        { 2048, 1.0f, 2048 },
        { 2048, 3.0f, 4096 },  // never beyond the master's detail
        { 2048, 0.01f, 256 },  // never a smear
        { 2048, 0.0f, 4096 },  // scale unknown: the master's size
        { 2048, std::numeric_limits<float>::quiet_NaN(), 4096 },
        { 0, 0.5f, 4096 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PageBackground::renditionWidth(c.width, c.scale), c.expected) << c.width << " at " << c.scale;
}

TEST(PageImages, OnlyThePageOnShowHoldsPictures)
{
    EditorRig rig;
    const auto pages = parameterPages(*rig.editor);
    for (int shown : { 0, 4, 1, 3, 2, 0 })
    {
        rig.editor->selectPage(shown);
        for (int i = 0; i < (int) pages.size(); ++i)
            EXPECT_EQ(pages[(size_t) i]->holdsPageImages(), i == shown) << "page " << i << " with " << shown << " shown";
    }
}

TEST(PageImages, AfterTheFirstPaintTheOtherPagesAreDrawnAheadYetHoldNoPictures)
{
    EditorRig rig;
    const auto pages = parameterPages(*rig.editor);
    // Drawn only for the output page; held here so that it is the image the page would get.
    const auto face = art::getImage(rig.processor->getGraph().showOutputVu ? "meterFaceVu" : "meterFaceCorrelation");
    runMessages(300);
    EXPECT_FALSE(rig.editor->arePagesPrepared()) << "an editor never painted draws nothing ahead";
    EXPECT_FALSE(art::isImageDrawn(face));

    rig.editor->createComponentSnapshot(rig.editor->getLocalBounds());
    for (int i = 0; i < 300 && !rig.editor->arePagesPrepared(); ++i)
        runMessages(10);
    ASSERT_TRUE(rig.editor->arePagesPrepared());
    EXPECT_TRUE(art::isImageDrawn(face)) << "the output page's meter face, before its first visit";
    for (int i = 0; i < (int) pages.size(); ++i)
        EXPECT_EQ(pages[(size_t) i]->holdsPageImages(), i == 0) << "page " << i;

    // A page shown later gets the background drawn ahead for this size.
    rig.editor->selectPage(4);
    const auto background = pages[4]->getPageBackgroundImage();
    ASSERT_TRUE(background.isValid());
    EXPECT_EQ(background.getPixelData(), PageBackground::draw("output", background.getWidth()).getPixelData());
}

TEST(PageImages, TheBackgroundIsDrawnForTheEditorsSize)
{
    EditorRig rig;
    for (int width : { 1024, 2048, 768 })
    {
        rig.editor->setSize(width, width * 1209 / 2048);
        for (int page : { 1, 4 })
        {
            rig.editor->selectPage(page);
            const auto image = parameterPages(*rig.editor)[(size_t) page]->getPageBackgroundImage();
            ASSERT_TRUE(image.isValid()) << width;
            EXPECT_NEAR(image.getWidth(), width, 2) << "page " << page;
            EXPECT_NEAR(image.getHeight(), image.getWidth() * 1145.0 / 2048.0, 1.0) << "page " << page;
        }
    }
}
} // namespace velmora::test
