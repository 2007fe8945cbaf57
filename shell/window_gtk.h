#pragma once
// The desktop window on Linux: a frameless GTK window with a WebKitGTK web view showing the
// bridge's page. GTK runs on the process's main thread; the core's loop runs elsewhere, so
// every action here hops onto the GTK thread.
#include <functional>
#include <memory>
#include <string>

#include "shell/window_host.h"

namespace tavrin {

class GtkWindowHost : public WindowHost {
 public:
  // `onCloseRequest` runs on the core loop (post it there yourself) when the user or the UI
  // asks to close; the window closes only through destroy().
  explicit GtkWindowHost(std::function<void()> onCloseRequest);
  ~GtkWindowHost() override;

  // True when a display can be opened (gtk_init_check).
  static bool displayAvailable();

  // Creates the window on the calling (main) thread, loads `url`, and runs the GTK main loop
  // until the window is destroyed. Returns 0.
  int run(const std::string& url) override;

  bool hasWindow() const override { return true; }
  void minimize() override;
  void maximize() override;
  void unmaximize() override;
  void toggleMaximize() override;
  void startDragging() override;
  void setTitle(const std::string& title) override;
  void setIcon(const std::string& imageBytes) override;
  void setFullscreen(bool on) override;
  void openDevtools() override;
  void requestClose() override;
  void destroy() override;
  WindowState state() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin
