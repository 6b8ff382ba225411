#include "standalone/standalone_velmora_window.h"

#include "lookandfeel/velmora_art.h"
#include "standalone/desktop_hints.h"
#include "standalone/window_placement.h"

namespace juce
{
// ---------------------------------------------------------------- window

namespace
{
BorderSize<int> plus(const BorderSize<int>& a, const BorderSize<int>& b)
{
    return { a.getTop() + b.getTop(), a.getLeft() + b.getLeft(), a.getBottom() + b.getBottom(), a.getRight() + b.getRight() };
}
} // namespace

StandaloneVelmoraWindow::StandaloneVelmoraWindow(const String& title, Colour backgroundColour, PropertySet* settingsToUse,
                                                 const String& preferredDefaultDeviceName,
                                                 const Array<StandaloneVelmoraHolder::ChannelConfiguration>& channelConfigurations)
    : DocumentWindow(title, backgroundColour, DocumentWindow::minimiseButton | DocumentWindow::closeButton, true),
      settings(settingsToUse)
{
    setConstrainer(&decoratorConstrainer);
    setTitleBarButtonsRequired(DocumentWindow::minimiseButton | DocumentWindow::closeButton, false);

    holder = std::make_unique<StandaloneVelmoraHolder>(settings, preferredDefaultDeviceName, channelConfigurations);

    auto* content = new MainContentComponent(*this);
    decoratorConstrainer.setMainContentComponent(content);
    setContentOwned(content, true);

    // Resizable first: its frame is part of the size that has to fit the screen.
    if (auto* editor = content->getEditor())
        setResizable(editor->isResizable(), false);

    namespace placement = velmora::window_placement;
    int x = placement::kNoPosition;
    int y = placement::kNoPosition;
    if (settings != nullptr)
    {
        x = settings->getIntValue("windowX", placement::kNoPosition);
        y = settings->getIntValue("windowY", placement::kNoPosition);
    }
    const auto displays = placement::currentDisplays();
    fitEditorToDisplay(placement::openingDisplay(x, y, { getWidth(), getHeight() }, displays));
    const int w = getWidth();
    const int h = getHeight();
    const auto position = placement::initialPosition(x, y, { w, h }, displays);
    setBoundsConstrained({ position.x, position.y, w, h });

    // The logo in the title bar and, through the window manager, in task bars and switchers.
    const Image icon = velmora::art::renderAppIcon(128);
    setIcon(icon);
    if (auto* peer = getPeer())
        peer->setIcon(icon);
}

StandaloneVelmoraWindow::~StandaloneVelmoraWindow()
{
    // Maximised, the window's size and place are the desktop's: the next start opens at the ones
    // the user had given it.
    const bool maximised = velmora::standalone::isMaximisedByWindowManager(getPeer()) && !restoredBounds.isEmpty();
    const auto position = maximised ? restoredBounds.getPosition() : getPosition();
    if (settings != nullptr)
    {
        settings->setValue("windowX", position.x);
        settings->setValue("windowY", position.y);
    }
    if (maximised)
        if (auto* editor = dynamic_cast<velmora::VelmoraEditor*>(getMainContent() != nullptr ? getMainContent()->getEditor() : nullptr))
            if (restoredEditorSize.x > 0 && restoredEditorSize.y > 0)
                editor->storeSize(restoredEditorSize.x, restoredEditorSize.y);
    if (holder != nullptr)
        holder->stopPlaying();
    decoratorConstrainer.setMainContentComponent(nullptr);
    clearContentComponent();
    holder.reset();
}

void StandaloneVelmoraWindow::moved()
{
    DocumentWindow::moved();
    rememberRestoredBounds();
}

void StandaloneVelmoraWindow::resized()
{
    DocumentWindow::resized();
    rememberRestoredBounds();
}

void StandaloneVelmoraWindow::rememberRestoredBounds()
{
    auto* content = getMainContent();
    if (content == nullptr || velmora::standalone::isMaximisedByWindowManager(getPeer()))
        return;
    restoredBounds = getBounds();
    if (auto* editor = content->getEditor())
        restoredEditorSize = { editor->getWidth(), editor->getHeight() };
}

// The editor comes back at the size it was left at, which another screen (a smaller one, or a
// stored size from anywhere) may not hold: the window, frame and title bar included, must lie on
// the display's work area, or its title bar ends up above the screen where it cannot be grabbed.
void StandaloneVelmoraWindow::fitEditorToDisplay(const velmora::window_placement::DisplayArea* display)
{
    auto* content = getMainContent();
    auto* editor = content != nullptr ? content->getEditor() : nullptr;
    if (display == nullptr || editor == nullptr)
        return;
    const auto outerBorder = plus(decoratorConstrainer.windowBorder(), decoratorConstrainer.managerFrame());
    double aspect = 0.0;
    Point<int> minimum;
    if (auto* constrainer = editor->getConstrainer())
    {
        aspect = constrainer->getFixedAspectRatio();
        minimum = { constrainer->getMinimumWidth(), constrainer->getMinimumHeight() };
    }
    const auto size = velmora::window_placement::sizeFittingArea({ editor->getWidth(), editor->getHeight() },
                                                                 outerBorder,
                                                                 display->user,
                                                                 aspect, minimum);
    if (size != Point<int>(editor->getWidth(), editor->getHeight()))
        editor->setSize(size.x, size.y);
}

bool StandaloneVelmoraWindow::keyPressed(const KeyPress& key)
{
    if (auto* content = getContentComponent())
        return content->keyPressed(key);
    return false;
}

// Key-ups go where the key presses go: while the window holds the focus, the editor would
// otherwise see its computer keys go down but never up.
bool StandaloneVelmoraWindow::keyStateChanged(bool isKeyDown)
{
    if (auto* content = getContentComponent())
        return content->keyStateChanged(isKeyDown);
    return false;
}

void StandaloneVelmoraWindow::closeButtonPressed()
{
    if (holder != nullptr)
        holder->savePluginState();
    JUCEApplicationBase::quit();
}

// ---------------------------------------------------------------- constrainer

BorderSize<int> StandaloneVelmoraWindow::DecoratorConstrainer::windowBorder() const
{
    BorderSize<int> border;
    if (contentComponent == nullptr)
        return border;
    auto& window = contentComponent->getOwnerWindow();
    if (auto* peer = window.getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            border = *frame;
    return plus(border, window.getContentComponentBorder());
}

BorderSize<int> StandaloneVelmoraWindow::DecoratorConstrainer::managerFrame() const
{
    auto* peer = contentComponent != nullptr ? contentComponent->getOwnerWindow().getPeer() : nullptr;
    const auto extents = velmora::standalone::windowFrameExtents(peer);
    if (!extents)
        return {};
    // A window that draws its own title bar has no frame as far as the framework knows; a
    // window manager may still put one around it.
    BorderSize<int> known;
    if (const auto frame = peer->getFrameSizeIfPresent())
        known = *frame;
    return { jmax(0, extents->getTop() - known.getTop()), jmax(0, extents->getLeft() - known.getLeft()),
             jmax(0, extents->getBottom() - known.getBottom()), jmax(0, extents->getRight() - known.getRight()) };
}

void StandaloneVelmoraWindow::DecoratorConstrainer::checkBounds(Rectangle<int>& bounds, const Rectangle<int>& previous,
                                                                const Rectangle<int>& limits, bool top, bool left,
                                                                bool bottom, bool right)
{
    ComponentBoundsConstrainer* editorConstrainer = nullptr;
    if (contentComponent != nullptr)
        if (auto* editor = contentComponent->getEditor())
            editorConstrainer = editor->getConstrainer();
    if (editorConstrainer == nullptr)
    {
        ComponentBoundsConstrainer::checkBounds(bounds, previous, limits, top, left, bottom, right);
        return;
    }
    const auto border = windowBorder();
    const auto requested = bounds;
    auto inner = border.subtractedFrom(bounds);
    editorConstrainer->checkBounds(inner, border.subtractedFrom(previous), limits, top, left, bottom, right);
    bounds = border.addedTo(inner).withPosition(requested.getPosition());
    // The editor's shape may ask for more than the desktop's work area holds (a small screen):
    // the window, with the frame the window manager adds, stays within it, and the editor
    // scrolls what does not show.
    const auto displays = velmora::window_placement::currentDisplays();
    if (const auto* display = velmora::window_placement::displayFor(requested, displays))
    {
        const auto room = managerFrame().subtractedFrom(display->user);
        bounds.setSize(jmax(1, jmin(bounds.getWidth(), room.getWidth())), jmax(1, jmin(bounds.getHeight(), room.getHeight())));
    }
    bounds = velmora::window_placement::keepUndraggedEdges(bounds, previous, top, left, bottom, right);
}

// ---------------------------------------------------------------- content

StandaloneVelmoraWindow::MainContentComponent::MainContentComponent(StandaloneVelmoraWindow& window) : owner(window)
{
    if (auto* processor = window.getPluginHolder()->getProcessor())
    {
        if (processor->hasEditor())
            editor.reset(processor->createEditorIfNeeded());
        else
            editor = std::make_unique<GenericAudioProcessorEditor>(*processor);
    }
    if (editor != nullptr)
    {
        editor->addComponentListener(this);
        fitToEditor();
        addAndMakeVisible(editor.get());
    }
}

StandaloneVelmoraWindow::MainContentComponent::~MainContentComponent()
{
    if (editor != nullptr)
    {
        editor->removeComponentListener(this);
        if (auto* processor = owner.getPluginHolder() != nullptr ? owner.getPluginHolder()->getProcessor() : nullptr)
            processor->editorBeingDeleted(editor.get());
        editor.reset();
    }
}

bool StandaloneVelmoraWindow::MainContentComponent::keyPressed(const KeyPress& key)
{
    return editor != nullptr && editor->keyPressed(key);
}

bool StandaloneVelmoraWindow::MainContentComponent::keyStateChanged(bool isKeyDown)
{
    auto* listener = dynamic_cast<KeyListener*>(editor.get());
    return listener != nullptr && listener->keyStateChanged(isKeyDown, editor.get());
}

void StandaloneVelmoraWindow::MainContentComponent::fitToEditor()
{
    const ScopedValueSetter<bool> fitting(preventEditorResize, true);
    const auto area = getLocalArea(editor.get(), editor->getLocalBounds());
    setSize(area.getWidth(), area.getHeight());
}

void StandaloneVelmoraWindow::MainContentComponent::resized()
{
    if (editor == nullptr)
        return;
    const auto origin = Point<float>().transformedBy(editor->getTransform().inverted());
    if (preventEditorResize)
    {
        editor->setTopLeftPosition(origin.roundToInt());
        return;
    }
    // A window sized through the constrainer already has the editor's shape. One that a window
    // manager sized (maximised, tiled, a screen's edge, a small screen) has not: the editor then
    // takes the whole area up to its largest size and scales its canvas to fit it, rather than
    // keeping its shape and reaching past the window. Below its smallest size it still takes
    // just the window's area: its viewport then scrolls the canvas, which would otherwise be cut
    // off by the window's edge. The window keeps the size it was given.
    auto area = editor->getLocalArea(this, getLocalBounds().toFloat()).withPosition(origin).toNearestInt();
    if (auto* constrainer = editor->getConstrainer())
        area.setSize(jmin(area.getWidth(), jmax(constrainer->getMinimumWidth(), constrainer->getMaximumWidth())),
                     jmin(area.getHeight(), jmax(constrainer->getMinimumHeight(), constrainer->getMaximumHeight())));
    const ScopedValueSetter<bool> sizing(sizingEditor, true);
    editor->setBounds(area);
}

void StandaloneVelmoraWindow::MainContentComponent::componentMovedOrResized(Component&, bool, bool)
{
    // Only a size the editor chose itself moves the window.
    if (!sizingEditor)
        fitToEditor();
}
} // namespace juce
