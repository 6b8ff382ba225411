// Opening and closing the editor leaves the processor, the preset library and the desktop as
// they were; closing one of two editors leaves the other's look alone. Built a second time with
// LeakSanitizer (test_editor_lifetime_lsan), which fails on any leak at exit.

#include "editor_fixture.h"

namespace velmora::test
{
TEST(EditorLifetime, OpeningAndClosingLeavesNothingBehind)
{
    initialiseJuce();
    freshConfigFolder();
    VelmoraProcessor processor;
    auto& desktop = juce::Desktop::getInstance();
    auto* defaultBefore = &desktop.getDefaultLookAndFeel();
    for (int i = 0; i < 50; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        auto* e = static_cast<VelmoraEditor*>(editor.get());
        switch (i % 4)
        {
            case 0: e->toggleNotifications(); break;
            case 1: e->toggleSettings(); break;
            case 2: e->toggleModEditor(); break;
            default: e->getSaveAsPopup()->show(); e->handleCommandMessage(VelmoraEditor::commandStartMidiLearn); break;
        }
        EXPECT_EQ(processor.getKeptListener(), e);
        processor.editorBeingDeleted(editor.get());
        editor.reset();
        EXPECT_EQ(processor.getKeptListener(), nullptr);
        EXPECT_EQ(&desktop.getDefaultLookAndFeel(), defaultBefore);
    }
    runMessages(50); // posted commands of deleted editors are dropped
    // A host parameter change after the editor closed touches no editor object.
    if (auto* p = processor.getValueTreeState().getParameter("synth1LowPassRes"))
        p->setValueNotifyingHost(0.3f);
    runMessages(50);
}

TEST(EditorLifetime, ClosingOneOfTwoEditorsKeepsTheOthersLook)
{
    initialiseJuce();
    freshConfigFolder();
    VelmoraProcessor first;
    VelmoraProcessor second;
    auto& desktop = juce::Desktop::getInstance();
    auto* defaultBefore = &desktop.getDefaultLookAndFeel();
    std::unique_ptr<juce::AudioProcessorEditor> a(first.createEditorIfNeeded());
    std::unique_ptr<juce::AudioProcessorEditor> b(second.createEditorIfNeeded());
    auto* shared = &desktop.getDefaultLookAndFeel();
    EXPECT_NE(shared, defaultBefore);
    const auto bLook = &b->getLookAndFeel();
    first.editorBeingDeleted(a.get());
    a.reset();
    EXPECT_EQ(&desktop.getDefaultLookAndFeel(), shared);
    EXPECT_EQ(&b->getLookAndFeel(), bLook);
    second.editorBeingDeleted(b.get());
    b.reset();
    EXPECT_EQ(&desktop.getDefaultLookAndFeel(), defaultBefore);
}
} // namespace velmora::test
