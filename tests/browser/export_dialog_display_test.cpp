// The folder dialog that exports use, on a display: its title, the button named after the
// export, where it starts (inside the folder, so the button chooses that folder), and its answer.
// ctest runs it on an Xvfb of its own; without a display it skips.

#include "editor/editor_fixture.h"
#include "presets/preset_dialogs.h"
#include "widgets/headless.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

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

// A bare X server (no window manager) lacks the window-manager atoms that JUCE uses (and takes as
// given) for every window with a title bar: the test makes them, as a window manager would, on a
// connection it keeps open.
bool makeWindowManagerAtom()
{
    static void* display = [] {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW);
        if (x11 == nullptr)
            return static_cast<void*>(nullptr);
        auto openDisplay = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<unsigned long (*)(void*, const char*, int)>(dlsym(x11, "XInternAtom"));
        if (openDisplay == nullptr || internAtom == nullptr)
            return static_cast<void*>(nullptr);
        void* d = openDisplay(nullptr);
        if (d != nullptr)
            for (const char* atom :
                 { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                   "_MOTIF_WM_HINTS", "_NET_ACTIVE_WINDOW", "_NET_FRAME_EXTENTS", "_NET_WM_ACTION_CLOSE",
                   "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_RESIZE",
                   "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ICON", "_NET_WM_PID", "_NET_WM_PING", "_NET_WM_STATE",
                   "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN",
                   "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_SKIP_TASKBAR",
                   "_NET_WM_USER_TIME", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_COMBO",
                   "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WORKAREA" })
                internAtom(d, atom, 0);
        return d;
    }();
    return display != nullptr;
}
} // namespace

TEST(ExportDialogOnDisplay, NamesTheExportAndChoosesTheFolderItShows)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no display";
    ASSERT_TRUE(makeWindowManagerAtom());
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
