#pragma once
// What the X desktop tells its windows and the framework does not pass on: the work area (the
// screen less panels and docks, `_NET_WORKAREA`), the frame a window manager draws around a
// window (`_NET_FRAME_EXTENTS`) and whether it has maximised one (`_NET_WM_STATE`). On X11 the
// framework reports the whole screen as every display's user area, so a window fitted to that
// ends up under a task bar.
//
// Everything is read on the framework's own X connection through the Xlib it has loaded; all
// of it is empty when there is no such connection or the desktop publishes nothing.

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace velmora::standalone
{
// The current desktop's work area, in the framework's logical coordinates.
std::optional<juce::Rectangle<int>> desktopWorkArea();

// The frame around the peer's window, in logical pixels; empty until the window manager has
// said (after the window is mapped, for most).
std::optional<juce::BorderSize<int>> windowFrameExtents(const juce::ComponentPeer* peer);

// Whether the window manager shows the peer's window maximised in either direction or full
// screen: its size is then the desktop's, not one the user chose.
bool isMaximisedByWindowManager(const juce::ComponentPeer* peer);
} // namespace velmora::standalone
