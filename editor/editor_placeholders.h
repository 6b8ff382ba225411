#pragma once
// Stand-ins for the editor's pages, side panels and popups until their own classes exist: each
// is a named component painted plainly in its slot, with the calls the editor makes on it, so
// that a real panel drops into the same member, bounds and order.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora
{
class PlaceholderPanel : public juce::Component
{
public:
    PlaceholderPanel(const juce::String& name, juce::Colour fill);

    void paint(juce::Graphics& g) override;

    // The editor's periodic refresh; returns at once while hidden.
    virtual void refresh() {}
    int getRefreshCount() const { return refreshCount; }

protected:
    juce::Colour fill;
    int refreshCount = 0;
};

// A parameter page: refreshed every 33 ms while visible, released before the editor's panels go.
class PlaceholderPage : public PlaceholderPanel
{
public:
    using PlaceholderPanel::PlaceholderPanel;
    void refresh() override;
    void releaseAttachments() { attachmentsReleased = true; }
    bool areAttachmentsReleased() const { return attachmentsReleased; }

private:
    bool attachmentsReleased = false;
};

// The top menu: the editor reads its undo and redo buttons' state every 33 ms.
class PlaceholderTopMenu : public PlaceholderPanel
{
public:
    PlaceholderTopMenu();
    void resized() override;
    void refresh() override { ++refreshCount; }

    juce::TextButton undoButton { "Undo" };
    juce::TextButton redoButton { "Redo" };
};

// One of the editor's text-entry, confirmation and review popups.
class PlaceholderPopup : public PlaceholderPanel
{
public:
    explicit PlaceholderPopup(const juce::String& title);
    void show();
};
} // namespace velmora
