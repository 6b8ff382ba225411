#pragma once
// Most tests draw offscreen. Without DISPLAY, JUCE would try ":0.0" and could meet an X server
// another program started (and that may go away mid-test); a display that cannot exist keeps
// them headless on every machine. A display the program was started with (an Xvfb of its own,
// for the tests that show windows) is kept, and `hasDisplay` says whether there is one.

#include <cstdlib>
#include <initializer_list>

#include <dlfcn.h>

namespace velmora::test
{
inline const bool startedWithDisplay = [] {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != 0)
        return true;
    setenv("DISPLAY", ":32767", 1);
    return false;
}();

inline bool hasDisplay() { return startedWithDisplay; }

// A bare X server (an Xvfb without a window manager) lacks the window-manager atoms that JUCE
// looks up only if they exist and then uses unchecked (a window crashes the program). They are
// made here, as a window manager would, before JUCE connects, on a connection kept open for the
// whole program so that the server does not reset and forget them. Null without a display.
inline void* const windowManagerConnection = []() -> void* {
    if (!hasDisplay())
        return nullptr;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    if (x11 == nullptr)
        return nullptr;
    auto openDisplay = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<unsigned long (*)(void*, const char*, int)>(dlsym(x11, "XInternAtom"));
    if (openDisplay == nullptr || internAtom == nullptr)
        return nullptr;
    void* display = openDisplay(nullptr);
    if (display != nullptr)
        for (const char* atom :
             { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
               "_MOTIF_WM_HINTS", "_NET_ACTIVE_WINDOW", "_NET_FRAME_EXTENTS", "_NET_WM_ACTION_CLOSE",
               "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_RESIZE",
               "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ICON", "_NET_WM_PID", "_NET_WM_PING", "_NET_WM_STATE",
               "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN",
               "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_SKIP_TASKBAR",
               "_NET_WM_USER_TIME", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_COMBO",
               "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WORKAREA" })
            internAtom(display, atom, 0);
    return display;
}();
} // namespace velmora::test
