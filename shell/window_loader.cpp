/*
 * Loads libtavrin_window.so from beside the running program, looks up its two C entry points and,
 * if a display can be opened, has the module build the window host. A missing module or entry
 * point logs a warning and returns null; no display returns null without a warning.
 */
#include "shell/window_loader.h"

#include <dlfcn.h>

#include <filesystem>

#include "core/base/log.h"

namespace tavrin {

std::unique_ptr<WindowHost> loadWindow(std::function<void()> onCloseRequest) {
  std::error_code ec;
  // If the link cannot be read, exe is empty and the bare file name is left, so dlopen searches
  // the usual library paths.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto module = exe.parent_path() / "libtavrin_window.so";
  // The module stays loaded until the process ends: the window's threads and callbacks live in it.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    log::warn(std::string("[Window] cannot load the window module: ") + dlerror());
    return nullptr;
  }
  auto available = reinterpret_cast<bool (*)()>(dlsym(handle, "tavrin_window_display_available"));
  auto create = reinterpret_cast<WindowHost* (*)(std::function<void()>*)>(
      dlsym(handle, "tavrin_window_create"));
  if (!available || !create) {
    log::warn("[Window] the window module is damaged");
    return nullptr;
  }
  if (!available()) return nullptr;
  // The module moves the callback out through this pointer, and the host it allocates becomes
  // owned by the returned pointer.
  return std::unique_ptr<WindowHost>(create(&onCloseRequest));
}

}  // namespace tavrin
