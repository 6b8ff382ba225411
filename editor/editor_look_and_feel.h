#pragma once
// The look-and-feel the editor installs on itself and as the desktop default.

#include "lookandfeel/zn_look_and_feel.h"

#include <memory>

namespace velmora
{
using EditorLookAndFeel = ZNLookAndFeel;

// One instance per process while someone holds it; the desktop keeps only a weak reference.
std::shared_ptr<EditorLookAndFeel> acquireSharedEditorLookAndFeel();
} // namespace velmora
