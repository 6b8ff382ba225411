#pragma once
// The standalone program's only window: it owns the holder (processor and devices) and a
// content component that hosts the editor. The editor decides its size; the window follows it,
// and stores its position when it closes.

#include "editor/velmora_editor.h"
#include "standalone/standalone_velmora_holder.h"
#include "standalone/window_placement.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace juce
{
class StandaloneVelmoraWindow : public DocumentWindow, public velmora::StandaloneHolderAccess
{
public:
    class MainContentComponent;

    // Keeps the edges that are not being dragged while the editor's constrainer sizes the
    // window's content.
    class DecoratorConstrainer : public ComponentBoundsConstrainer
    {
    public:
        void setMainContentComponent(MainContentComponent* content) { contentComponent = content; }
        void checkBounds(Rectangle<int>& bounds, const Rectangle<int>& previousBounds, const Rectangle<int>& limits,
                         bool isStretchingTop, bool isStretchingLeft, bool isStretchingBottom,
                         bool isStretchingRight) override;
        // The frame between the window and its content.
        virtual BorderSize<int> windowBorder() const;
        // What the window manager draws around the window beyond that frame (once it has said).
        BorderSize<int> managerFrame() const;

    private:
        MainContentComponent* contentComponent = nullptr;
    };

    class MainContentComponent : public Component, private ComponentListener
    {
    public:
        explicit MainContentComponent(StandaloneVelmoraWindow& window);
        ~MainContentComponent() override;

        bool keyPressed(const KeyPress& key) override;
        bool keyStateChanged(bool isKeyDown) override;
        void resized() override;
        AudioProcessorEditor* getEditor() const { return editor.get(); }
        StandaloneVelmoraWindow& getOwnerWindow() { return owner; }

    private:
        void componentMovedOrResized(Component&, bool wasMoved, bool wasResized) override;
        void fitToEditor();

        StandaloneVelmoraWindow& owner;
        std::unique_ptr<AudioProcessorEditor> editor;
        bool preventEditorResize = false;
        bool sizingEditor = false;
    };

    StandaloneVelmoraWindow(const String& title, Colour backgroundColour, PropertySet* settings,
                            const String& preferredDefaultDeviceName,
                            const Array<StandaloneVelmoraHolder::ChannelConfiguration>& channelConfigurations);
    ~StandaloneVelmoraWindow() override;

    bool keyPressed(const KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void closeButtonPressed() override;
    StandaloneVelmoraHolder* getPluginHolder() override { return holder.get(); }

    // ---- velmora::StandaloneHolderAccess ----
    AudioDeviceManager* getHolderDeviceManager() override { return holder != nullptr ? &holder->getDeviceManager() : nullptr; }

    MainContentComponent* getMainContent() const { return dynamic_cast<MainContentComponent*>(getContentComponent()); }

    void moved() override;
    void resized() override;

private:
    void fitEditorToDisplay(const velmora::window_placement::DisplayArea* display);
    // The bounds and the editor's size the user gave the window, kept while the window manager
    // has it maximised, so that the next start opens at them.
    void rememberRestoredBounds();

    std::unique_ptr<StandaloneVelmoraHolder> holder;
    DecoratorConstrainer decoratorConstrainer;
    PropertySet* settings;
    Rectangle<int> restoredBounds;
    Point<int> restoredEditorSize;

    JUCE_DECLARE_NON_COPYABLE(StandaloneVelmoraWindow)
};
} // namespace juce
