// The standalone window on a display (ctest runs it on an Xvfb of its own; without a display
// the tests skip): the editor inside it, the window following the editor, the constrainer that
// keeps the edges not being dragged, keys reaching the editor, held keys repeating as key-downs
// only, the position kept.

#include "../editor/editor_fixture.h"
#include "standalone/key_repeats.h"
#include "standalone/standalone_settings.h"
#include "standalone/standalone_velmora_window.h"

#include <dlfcn.h>

// The framework's X connection, to ask the server what it was told; Xlib's macros come last.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#undef KeyPress
#include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>

namespace velmora::test
{
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == 0)
            GTEST_SKIP() << "no display";
        initialiseJuce();
        config = freshConfigFolder();
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
        settings = std::make_unique<juce::PropertySet>(false);
    }
    void TearDown() override
    {
        window.reset();
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    }

    void open()
    {
        window = std::make_unique<juce::StandaloneVelmoraWindow>("Velmora", juce::Colours::black, settings.get(),
                                                                 juce::String(), juce::Array<juce::StandaloneVelmoraHolder::ChannelConfiguration>());
        window->setVisible(true);
        runMessages(100);
    }

    VelmoraEditor& editor() { return *dynamic_cast<VelmoraEditor*>(window->getMainContent()->getEditor()); }

    StandaloneScope standalone;
    juce::File config;
    std::unique_ptr<juce::PropertySet> settings;
    std::unique_ptr<juce::StandaloneVelmoraWindow> window;
};

TEST_F(WindowTest, HostsTheEditorAndFollowsItsSize)
{
    open();
    auto& e = editor();
    EXPECT_EQ(e.getWidth(), 1024);
    EXPECT_EQ(e.getHeight(), 790);
    EXPECT_EQ(findStandaloneHolder(), window->getPluginHolder());
    EXPECT_EQ(e.getStandaloneDeviceManager(), &window->getPluginHolder()->getDeviceManager());
    EXPECT_EQ(window->getMainContent()->getBounds().getWidth(), 1024);

    e.setSize(1536, 1185);
    runMessages(50);
    EXPECT_EQ(window->getMainContent()->getWidth(), 1536);
    EXPECT_EQ(window->getMainContent()->getHeight(), 1185);
    const auto border = window->getContentComponentBorder();
    EXPECT_EQ(window->getWidth(), 1536 + border.getLeftAndRight());
}

// A stored size from a larger screen, or nonsense: the window, title bar and frame included,
// comes back on the display's work area, in the editor's shape.
TEST_F(WindowTest, AStoredSizeLargerThanTheScreenFitsIt)
{
    for (const char* stored : { "2048", "4000", "2147483647" })
    {
        SCOPED_TRACE(stored);
        window.reset();
        config = freshConfigFolder();
        settings = std::make_unique<juce::PropertySet>(false);
        const auto prefs = settingsFileIn(config);
        prefs.getParentDirectory().createDirectory();
        prefs.replaceWithText(juce::String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n")
                              + "  <VALUE name=\"welcomeShown\" val=\"1\"/>\n  <VALUE name=\"standaloneWidth\" val=\"" + stored
                              + "\"/>\n  <VALUE name=\"standaloneHeight\" val=\"" + stored + "\"/>\n</PROPERTIES>\n");
        open();
        const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        EXPECT_TRUE(area.contains(window->getBounds())) << window->getBounds().toString() << " on " << area.toString();
        auto& e = editor();
        EXPECT_NEAR(double(e.getWidth()) / e.getHeight(), 2048.0 / 1579.0, 0.005);
        // As large as the screen allows: its height within the title bar's reach of the screen's.
        EXPECT_GE(window->getHeight(), area.getHeight() - 2);
    }
}

// A window manager may give the window a size of another shape (maximised, tiled): the window
// keeps it, and the editor's whole canvas, the keyboard strip at its bottom included, shows in it.
TEST_F(WindowTest, ASizeTheWindowManagerGivesShowsTheWholeCanvas)
{
    open();
    for (const auto imposed : { juce::Rectangle<int>(0, 0, 1366, 768), juce::Rectangle<int>(0, 0, 1280, 720),
                                juce::Rectangle<int>(0, 0, 2200, 1600), juce::Rectangle<int>(0, 0, 1600, 600) })
    {
        SCOPED_TRACE(imposed.toString());
        window->setBounds(imposed);
        runMessages(20);
        EXPECT_EQ(window->getBounds(), imposed);
        auto* content = window->getMainContent();
        auto& e = editor();
        EXPECT_TRUE(content->getLocalBounds().contains(e.getBounds())) << e.getBounds().toString();
        const auto canvas = e.getLocalArea(&e.canvas, e.canvas.getLocalBounds());
        EXPECT_TRUE(e.getLocalBounds().expanded(1).contains(canvas)) << canvas.toString();
        // Scaled as large as fits: tight in one direction.
        const bool wide = canvas.getWidth() >= e.getWidth() - 2;
        const bool tall = canvas.getHeight() >= e.getHeight() - 2;
        EXPECT_TRUE(wide || tall) << canvas.toString() << " in " << e.getBounds().toString();
    }
}

// Smaller than the editor's minimum (a window manager may make it so): the editor takes just the
// window's area, and its canvas, never below its scale at the minimum, starts at the window's
// top left and scrolls; nothing of it lies beyond reach or off-centre outside the window.
TEST_F(WindowTest, BelowTheMinimumTheCanvasScrollsFromTheTopLeft)
{
    open();
    struct Case
    {
        juce::Rectangle<int> imposed;
        bool scrolls;
    };
    for (const Case c : { Case { { 0, 0, 708, 534 }, false }, Case { { 0, 0, 500, 330 }, true }, Case { { 0, 0, 640, 400 }, true } })
    {
        SCOPED_TRACE(c.imposed.toString());
        window->setBounds(c.imposed);
        runMessages(20);
        auto* content = window->getMainContent();
        auto& e = editor();
        EXPECT_EQ(e.getBounds(), content->getLocalBounds());
        const auto canvas = e.getLocalArea(&e.canvas, e.canvas.getLocalBounds().toFloat());
        if (!c.scrolls)
        {
            // Still large enough: all of it shows, centred.
            EXPECT_TRUE(e.getLocalBounds().toFloat().expanded(1).contains(canvas)) << canvas.toString();
            EXPECT_NEAR(canvas.getX(), e.getWidth() - canvas.getRight(), 1.0) << canvas.toString();
            continue;
        }
        EXPECT_NEAR(canvas.getY(), 0.0f, 0.5f) << canvas.toString();
        EXPECT_GE(canvas.getWidth() + 0.5f, 2048.0f * 454.0f / 1579.0f) << "shrunk below its size at the minimum";
        const auto viewed = e.viewport.getViewedComponent();
        ASSERT_NE(viewed, nullptr);
        const auto reach = e.getLocalArea(viewed, viewed->getLocalBounds().toFloat());
        EXPECT_TRUE(reach.expanded(1).contains(canvas)) << canvas.toString() << " beyond " << reach.toString();
        EXPECT_TRUE(e.viewport.getVerticalScrollBar().isVisible() || e.viewport.getHorizontalScrollBar().isVisible());
        if (canvas.getWidth() > e.viewport.getMaximumVisibleWidth())
        {
            EXPECT_NEAR(canvas.getX(), 0.0f, 0.5f) << "wider than the window but not at its left edge";
        }
    }
}

// The desktop publishes its work area (a panel along the top, and a second desktop that is the
// current one): the window, asked for a size larger than the screen, opens inside it.
TEST_F(WindowTest, TheDesktopsWorkAreaHoldsTheWindow)
{
    ::Display* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE(display, nullptr);
    // The calls a desktop makes to publish it, through the Xlib the framework has loaded.
    void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(xlib, nullptr);
    struct
    {
        decltype(&::XInternAtom) intern;
        decltype(&::XChangeProperty) change;
        decltype(&::XDeleteProperty) remove;
        decltype(&::XSync) sync;
        decltype(&::XDefaultRootWindow) root;
    } x { reinterpret_cast<decltype(&::XInternAtom)>(::dlsym(xlib, "XInternAtom")),
          reinterpret_cast<decltype(&::XChangeProperty)>(::dlsym(xlib, "XChangeProperty")),
          reinterpret_cast<decltype(&::XDeleteProperty)>(::dlsym(xlib, "XDeleteProperty")),
          reinterpret_cast<decltype(&::XSync)>(::dlsym(xlib, "XSync")),
          reinterpret_cast<decltype(&::XDefaultRootWindow)>(::dlsym(xlib, "XDefaultRootWindow")) };
    ASSERT_TRUE(x.intern && x.change && x.remove && x.sync && x.root);
    const ::Window root = x.root(display);
    const ::Atom workArea = x.intern(display, "_NET_WORKAREA", False);
    const ::Atom current = x.intern(display, "_NET_CURRENT_DESKTOP", False);
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    const juce::Rectangle<int> second(0, 140, screen.getWidth(), screen.getHeight() - 240);
    const long areas[] = { 0, 0, screen.getWidth(), screen.getHeight(), second.getX(), second.getY(), second.getWidth(),
                           second.getHeight() };
    const long desktop = 1;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x.change(display, root, workArea, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(areas), 8);
        x.change(display, root, current, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&desktop), 1);
        x.sync(display, False);
    }

    settings->setValue("windowX", 40);
    settings->setValue("windowY", 0);
    const auto prefs = settingsFileIn(config);
    prefs.getParentDirectory().createDirectory();
    prefs.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"welcomeShown\" val=\"1\"/>\n"
                          "  <VALUE name=\"standaloneWidth\" val=\"2048\"/>\n  <VALUE name=\"standaloneHeight\" val=\"1579\"/>\n</PROPERTIES>\n");
    open();
    EXPECT_TRUE(second.contains(window->getBounds())) << window->getBounds().toString() << " on " << second.toString();
    EXPECT_GE(window->getHeight(), second.getHeight() - 2) << "as large as the work area allows";

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x.remove(display, root, workArea);
        x.remove(display, root, current);
        x.sync(display, False);
    }
    ::dlclose(xlib);
}

TEST_F(WindowTest, DraggingAnEdgeKeepsTheOppositeOne)
{
    open();
    auto* constrainer = window->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    const auto previous = window->getBounds();
    const juce::Rectangle<int> screen(0, 0, 4000, 4000);

    auto left = previous.withLeft(previous.getX() - 300);
    constrainer->checkBounds(left, previous, screen, false, true, false, false);
    EXPECT_EQ(left.getRight(), previous.getRight());
    EXPECT_GT(left.getWidth(), previous.getWidth());

    auto top = previous.withTop(previous.getY() + 100);
    constrainer->checkBounds(top, previous, screen, true, false, false, false);
    EXPECT_EQ(top.getBottom(), previous.getBottom());
    EXPECT_LT(top.getHeight(), previous.getHeight());

    // The editor's limits hold for the content: never narrower than 768.
    auto narrow = previous.withWidth(200);
    constrainer->checkBounds(narrow, previous, screen, false, false, false, true);
    EXPECT_GE(narrow.getWidth() - window->getContentComponentBorder().getLeftAndRight(), 768);
}

TEST_F(WindowTest, KeysReachTheEditorAndThePositionIsKept)
{
    settings->setValue("windowX", 150);
    settings->setValue("windowY", 60);
    open();
    EXPECT_EQ(window->getX(), 150);
    EXPECT_EQ(window->getY(), 60);
    EXPECT_TRUE(window->keyPressed(juce::KeyPress('3')));
    EXPECT_EQ(editor().getCurrentPage(), 2);
    // A toggle: handled exactly once, or it would close again.
    EXPECT_TRUE(window->keyPressed(juce::KeyPress('7')));
    EXPECT_TRUE(editor().isSettingsVisible());
    window->setTopLeftPosition(210, 90);
    window.reset();
    EXPECT_EQ(settings->getIntValue("windowX"), 210);
    EXPECT_EQ(settings->getIntValue("windowY"), 90);
}

// The server holds the setting for the connection the windows are on: a repeat's key-up never
// comes, so a note cannot end between the two halves of a repeat.
TEST_F(WindowTest, HeldKeysRepeatAsKeyDownsOnly)
{
    open();
    void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(xlib, nullptr);
    using GetDetectable = Bool (*)(::Display*, Bool*);
    const auto getDetectable = reinterpret_cast<GetDetectable>(::dlsym(xlib, "XkbGetDetectableAutoRepeat"));
    ASSERT_NE(getDetectable, nullptr);
    ::Display* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE(display, nullptr);
    Bool supported = False;
    EXPECT_FALSE(getDetectable(display, &supported)) << "a fresh connection gets both halves of a repeat";
    EXPECT_TRUE(velmora::standalone::reportKeyRepeatsAsKeyDowns());
    EXPECT_TRUE(getDetectable(display, &supported));
    EXPECT_TRUE(supported);
    ::dlclose(xlib);
}
} // namespace velmora::test
