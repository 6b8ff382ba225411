#pragma once
// The look-and-feel the editor installs on itself and as the desktop default.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velmora
{
using EditorLookAndFeel = juce::LookAndFeel_V4;

// One instance per process while someone holds it; the desktop keeps only a weak reference.
std::shared_ptr<EditorLookAndFeel> acquireSharedEditorLookAndFeel();
} // namespace velmora
