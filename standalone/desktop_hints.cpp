// The framework exposes its X connection and its property reader when its X headers are asked
// for; the Xlib calls go through the library it has loaded already, so the app links no X
// library of its own.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "standalone/desktop_hints.h"
#include "standalone/window_placement.h"

#include <cstring>
#include <vector>

namespace velmora::standalone
{
namespace
{
using juce::XWindowSystemUtilities::Atoms;
using juce::XWindowSystemUtilities::GetXProperty;
using juce::XWindowSystemUtilities::ScopedXLock;

::Display* frameworkDisplay()
{
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    return windows != nullptr ? windows->getDisplay() : nullptr;
}

// A property of 32-bit items (CARDINAL, ATOM): Xlib hands each one over as a long. At most
// `maxItems`; empty when the window has no such property or it has another type or format.
std::vector<long> longsOf(::Display* display, ::Window window, const char* name, ::Atom type, long maxItems)
{
    std::vector<long> out;
    const ::Atom property = Atoms::getIfExists(display, name);
    if (property == None)
        return out;
    GetXProperty prop(display, window, property, 0, maxItems, false, type);
    if (!prop.success || prop.actualFormat != 32 || prop.actualType != type || prop.data == nullptr)
        return out;
    out.resize(static_cast<size_t>(prop.numItems));
    for (size_t i = 0; i < out.size(); ++i)
        std::memcpy(&out[i], prop.data + i * sizeof(long), sizeof(long));
    return out;
}

::Window rootWindow(::Display* display)
{
    auto* x = juce::X11Symbols::getInstance();
    return x->xRootWindow(display, x->xDefaultScreen(display));
}

::Window windowOf(const juce::ComponentPeer* peer)
{
    return peer != nullptr ? reinterpret_cast<::Window>(peer->getNativeHandle()) : 0;
}

// Many desktops of a large pager, a few rectangles each: more is not a work area list.
constexpr long kMaxWorkAreaItems = 4 * 64;
} // namespace

std::optional<juce::Rectangle<int>> desktopWorkArea()
{
    ::Display* display = frameworkDisplay();
    if (display == nullptr)
        return std::nullopt;
    std::vector<long> areas;
    std::vector<long> current;
    {
        ScopedXLock lock;
        const ::Window root = rootWindow(display);
        areas = longsOf(display, root, "_NET_WORKAREA", XA_CARDINAL, kMaxWorkAreaItems);
        current = longsOf(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, 1);
    }
    const auto physical = window_placement::workAreaEntry(areas, current.empty() ? 0 : current.front());
    if (!physical)
        return std::nullopt;
    return juce::Desktop::getInstance().getDisplays().physicalToLogical(*physical);
}

std::optional<juce::BorderSize<int>> windowFrameExtents(const juce::ComponentPeer* peer)
{
    ::Display* display = frameworkDisplay();
    const ::Window window = windowOf(peer);
    if (display == nullptr || window == 0)
        return std::nullopt;
    std::vector<long> extents;
    {
        ScopedXLock lock;
        extents = longsOf(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
    }
    // left, right, top, bottom
    if (extents.size() != 4)
        return std::nullopt;
    for (const long e : extents)
        if (e < 0 || e > 1000)
            return std::nullopt;
    const double scale = peer->getPlatformScaleFactor() > 0.0 ? peer->getPlatformScaleFactor() : 1.0;
    const auto logical = [scale](long e) { return juce::roundToInt(static_cast<double>(e) / scale); };
    return juce::BorderSize<int>(logical(extents[2]), logical(extents[0]), logical(extents[3]), logical(extents[1]));
}

bool isMaximisedByWindowManager(const juce::ComponentPeer* peer)
{
    ::Display* display = frameworkDisplay();
    const ::Window window = windowOf(peer);
    if (display == nullptr || window == 0)
        return false;
    ScopedXLock lock;
    const auto state = longsOf(display, window, "_NET_WM_STATE", XA_ATOM, 64);
    for (const char* name : { "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_FULLSCREEN" })
    {
        const ::Atom atom = Atoms::getIfExists(display, name);
        for (const long item : state)
            if (atom != None && static_cast<::Atom>(item) == atom)
                return true;
    }
    return false;
}
} // namespace velmora::standalone
