#pragma once
// What the shell and its bridge methods may ask of the desktop window. Without a window (`tavrin serve`)
// every action is a no-op.
#include <functional>
#include <string>

namespace tavrin {

struct WindowState {
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = true;
  bool visible = true;
  int width = 1300;
  int height = 680;
  std::string title = "Tavrin";
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool hasWindow() const { return false; }
  // Shows the window on `url` and runs its event loop until it is destroyed (window only).
  virtual int run(const std::string& url) { return 0; }
  virtual void minimize() {}
  virtual void maximize() {}
  virtual void unmaximize() {}
  virtual void toggleMaximize() {}
  virtual void startDragging() {}
  virtual void setTitle(const std::string& title) {}
  // PNG, JPEG or WebP bytes; throws Error when they are not an image. Any thread: the picture
  // is decoded on the caller's thread, so never call it on the app loop.
  virtual void setIcon(const std::string& imageBytes) {}
  virtual void setFullscreen(bool on) {}
  virtual void openDevtools() {}
  // A close request, as if the user pressed the window's close button.
  virtual void requestClose() {}
  // Closes without asking (after the flush on close).
  virtual void destroy() {}
  virtual WindowState state() const { return {}; }
};

}  // namespace tavrin
