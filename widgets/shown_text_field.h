#pragma once
// A text field whose juce::TextEditor exists only while it is on screen or asked for. Every
// TextEditor registers a global mouse listener, and while any is registered JUCE asks the window
// system for the pointer ten times a second: fields in hidden panels kept the app waking at rest.
// The slot is the component that is laid out; it builds its editor once it and every parent are
// visible (on screen, or drawn off screen) or when code reaches for the editor, sets it up with its
// owner's set-up, and lets it go, keeping its text, once it is hidden in a window. Message thread
// only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora
{
template <typename Editor = juce::TextEditor>
class ShownTextField : public juce::Component, private juce::ComponentListener
{
public:
    // setUp is run on each editor built: fonts, colours, restrictions, listeners.
    explicit ShownTextField(std::function<void(Editor&)> setUp = {}) : setUpEditor(std::move(setUp))
    {
        setWantsKeyboardFocus(false);
    }

    ~ShownTextField() override
    {
        forgetParents();
        release();
    }

    void setSetUp(std::function<void(Editor&)> setUp) { setUpEditor = std::move(setUp); }

    // The editor, built now if it is not.
    Editor& operator*() { return build(); }
    Editor* operator->() { return &build(); }
    // Null while none is built.
    Editor* getIfBuilt() const { return editor.get(); }
    bool holds(const juce::TextEditor& e) const { return editor != nullptr && editor.get() == &e; }
    // The text, read without building an editor.
    juce::String getText() const { return editor != nullptr ? editor->getText() : keptText.value_or(juce::String()); }
    // Sets the text without a change message, and without building an editor.
    void setText(const juce::String& text)
    {
        if (editor != nullptr)
            editor->setText(text, false);
        else
            keptText = text;
    }

    void resized() override
    {
        if (editor != nullptr)
            editor->setBounds(getLocalBounds());
    }

    void focusGained(FocusChangeType) override
    {
        if (editor != nullptr && editor->isShowing())
            editor->grabKeyboardFocus();
    }

    void visibilityChanged() override { follow(); }

    void parentHierarchyChanged() override
    {
        // Also called on every child when the window joins the desktop.
        forgetParents();
        for (auto* p = getParentComponent(); p != nullptr; p = p->getParentComponent())
        {
            p->addComponentListener(this);
            parents.add(p);
        }
        follow();
    }

private:
    Editor& build()
    {
        if (editor == nullptr)
        {
            editor = std::make_unique<Editor>();
            if (setUpEditor)
                setUpEditor(*editor);
            // A field built again shows what it held; a first one shows what its set-up gave it.
            if (keptText.has_value())
                editor->setText(*keptText, false);
            editor->setBounds(getLocalBounds());
            addAndMakeVisible(*editor);
        }
        return *editor;
    }

    void release()
    {
        if (editor == nullptr)
            return;
        keptText = editor->getText();
        removeChildComponent(editor.get());
        editor.reset();
    }

    // Visible along its whole parent chain: on screen, or drawn off screen as a picture.
    bool inVisibleChain() const
    {
        for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
            if (!c->isVisible())
                return false;
        return true;
    }

    // Hidden in a window, the editor goes; off any window (a panel being built, or drawn off
    // screen) one that exists stays.
    void follow()
    {
        if (inVisibleChain())
            build();
        else if (getPeer() != nullptr)
            release();
    }

    void forgetParents()
    {
        for (auto& p : parents)
            if (auto* parent = p.getComponent())
                parent->removeComponentListener(this);
        parents.clear();
    }

    void componentVisibilityChanged(juce::Component&) override { follow(); }
    void componentBeingDeleted(juce::Component&) override { forgetParents(); }

    std::function<void(Editor&)> setUpEditor;
    std::unique_ptr<Editor> editor;
    std::optional<juce::String> keptText;
    juce::Array<juce::Component::SafePointer<juce::Component>> parents;
};
} // namespace velmora
