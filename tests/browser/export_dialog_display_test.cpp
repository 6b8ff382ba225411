// The folder dialog that exports use, on a display: its title, the button named after the
// export, where it starts (inside the folder, so the button chooses that folder), and its answer.
// ctest runs it on an Xvfb of its own; without a display it skips.

#include "editor/editor_fixture.h"
#include "presets/preset_dialogs.h"
#include "widgets/headless.h"

#include <juce_gui_basics/juce_gui_basics.h>


#include <functional>
#include <optional>

namespace velmora::test
{
namespace
{
template <typename T>
T* findChild(juce::Component& parent, const std::function<bool(T&)>& match)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* t = dynamic_cast<T*>(child); t != nullptr && match(*t))
            return t;
        if (auto* found = findChild<T>(*child, match))
            return found;
    }
    return nullptr;
}

} // namespace

TEST(ExportDialogOnDisplay, NamesTheExportAndChoosesTheFolderItShows)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no display";
    ASSERT_NE(windowManagerConnection, nullptr);
    initialiseJuce();
    const juce::File home = freshConfigFolder().getChildFile("home");
    const juce::File documents = home.getChildFile("Documents");
    documents.createDirectory();

    const struct
    {
        const char* what;
        juce::File startAt;
        juce::File shown;
    } cases[] = {
        { "an existing folder", documents, documents },
        // A missing folder is never offered as a file name (choosing it would write nowhere).
        { "a missing folder", home.getChildFile("Missing/Deeper"), home },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        NativePresetDialogs dialogs;
        std::optional<juce::File> chosen;
        dialogs.chooseFolder("Save as...", "Exports the preset file \"A.velmoraPreset\" into the folder you choose.",
                             c.startAt, [&](const juce::File& f) { chosen = f; });
        auto* box = dynamic_cast<juce::FileChooserDialogBox*>(dialogs.getOpenFolderDialog());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->getName(), "Save as...");
        auto* browser = findChild<juce::FileBrowserComponent>(*box, [](auto&) { return true; });
        ASSERT_NE(browser, nullptr);
        EXPECT_EQ(browser->getRoot(), c.shown);
        EXPECT_EQ(browser->getSelectedFile(0), c.shown);
        auto* button = findChild<juce::TextButton>(*box, [](juce::TextButton& b) { return b.getButtonText() == "Export"; });
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(findChild<juce::TextButton>(*box, [](juce::TextButton& b) { return b.getButtonText() == "Open"; }),
                  nullptr);

        saveShot(*box, juce::String("export-dialog-") + (c.startAt == documents ? "documents" : "missing"));

        button->triggerClick();
        ASSERT_TRUE(runMessagesUntil([&] { return chosen.has_value(); }));
        EXPECT_EQ(*chosen, c.shown);
        ASSERT_TRUE(runMessagesUntil([&] { return dialogs.getOpenFolderDialog() == nullptr; }));
    }
}
} // namespace velmora::test
