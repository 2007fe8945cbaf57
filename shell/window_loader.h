#pragma once
// Opens the desktop window through the window module beside the program, loaded only when a
// window is wanted: GTK and WebKit are never loaded by `tavrin serve`.
#include <functional>
#include <memory>

#include "shell/window_host.h"

namespace tavrin {

// The window, or null when the module is missing or no display can be opened.
std::unique_ptr<WindowHost> loadWindow(std::function<void()> onCloseRequest);

}  // namespace tavrin
