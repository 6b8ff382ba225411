#pragma once
// Opening a folder or a web page with the desktop's default application (xdg-open).

#include <string>

namespace velmora::platform
{
// Starts "xdg-open target" as a child process with an argument list, never through a shell,
// and does not wait for it. Only absolute paths and http/https URLs are passed on. False when
// the target is refused or the program could not be started.
bool openWithDesktop(const std::string& target);

// The checks of openWithDesktop alone.
bool isOpenableDesktopTarget(const std::string& target);
} // namespace velmora::platform
