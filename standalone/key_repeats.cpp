// Reaches the framework's own X connection, on which the setting holds: the framework exposes
// it when its X headers are asked for. Xlib is the library the framework has loaded already.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "standalone/key_repeats.h"

#include <dlfcn.h>

namespace velmora::standalone
{
bool reportKeyRepeatsAsKeyDowns()
{
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windows != nullptr ? windows->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (xlib == nullptr)
        return false;
    using SetDetectable = Bool (*)(::Display*, Bool, Bool*);
    const auto setDetectable = reinterpret_cast<SetDetectable>(::dlsym(xlib, "XkbSetDetectableAutoRepeat"));
    Bool supported = False;
    bool done = false;
    if (setDetectable != nullptr)
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        done = setDetectable(display, True, &supported) != False && supported != False;
    }
    ::dlclose(xlib);
    return done;
}
} // namespace velmora::standalone
