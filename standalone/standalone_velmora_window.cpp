#include "standalone/standalone_velmora_window.h"

#include "lookandfeel/velmora_art.h"
#include "standalone/window_placement.h"

namespace juce
{
// ---------------------------------------------------------------- window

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

    const int w = getWidth();
    const int h = getHeight();
    int x = velmora::window_placement::kNoPosition;
    int y = velmora::window_placement::kNoPosition;
    if (settings != nullptr)
    {
        x = settings->getIntValue("windowX", velmora::window_placement::kNoPosition);
        y = settings->getIntValue("windowY", velmora::window_placement::kNoPosition);
    }
    const auto position = velmora::window_placement::initialPosition(x, y, { w, h }, velmora::window_placement::currentDisplays());
    setBoundsConstrained({ position.x, position.y, w, h });

    if (auto* editor = content->getEditor())
        setResizable(editor->isResizable(), false);

    // The logo in the title bar and, through the window manager, in task bars and switchers.
    const Image icon = velmora::art::renderAppIcon(128);
    setIcon(icon);
    if (auto* peer = getPeer())
        peer->setIcon(icon);
}

StandaloneVelmoraWindow::~StandaloneVelmoraWindow()
{
    if (settings != nullptr)
    {
        settings->setValue("windowX", getX());
        settings->setValue("windowY", getY());
    }
    if (holder != nullptr)
        holder->stopPlaying();
    decoratorConstrainer.setMainContentComponent(nullptr);
    clearContentComponent();
    holder.reset();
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
    const auto inner = window.getContentComponentBorder();
    return { border.getTop() + inner.getTop(), border.getLeft() + inner.getLeft(), border.getBottom() + inner.getBottom(),
             border.getRight() + inner.getRight() };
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
    const auto area = editor->getLocalArea(this, getLocalBounds().toFloat()).withPosition(origin);
    editor->setBoundsConstrained(area.toNearestInt());
}

void StandaloneVelmoraWindow::MainContentComponent::componentMovedOrResized(Component&, bool, bool)
{
    fitToEditor();
}
} // namespace juce
