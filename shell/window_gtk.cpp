#include "shell/window_gtk.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <mutex>

#include "core/base/error.h"
#include "core/base/log.h"

namespace tavrin {

namespace {

constexpr int kRestoredWidth = 1300;
constexpr int kRestoredHeight = 680;
// After SIGINT/SIGTERM the normal close (overlay, flush) gets this long before the window is
// closed anyway; the final flush on the way out still writes every store.
constexpr guint kSignalGraceSeconds = 5;

// Runs fn on the GTK main thread. Always queued, never run inline: g_main_context_invoke would
// run it on the calling thread whenever the main loop is not running at that moment.
void onGtkThread(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The session token travels in the entry URL's query; log lines never show a query.
std::string withoutQuery(const char* uri) {
  if (!uri) return {};
  std::string s(uri);
  const auto q = s.find('?');
  if (q == std::string::npos) return s;
  const auto hash = s.find('#', q);
  return s.substr(0, q) + (hash == std::string::npos ? "" : s.substr(hash));
}

GdkPixbuf* decodeIcon(const std::string& bytes) {
  if (bytes.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), nullptr);
  // A loader must always be closed, also after a failed write.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

struct GtkWindowHost::Impl {
  std::function<void()> onCloseRequest;

  mutable std::mutex mutex;
  WindowState cached;  // guarded by mutex; read from any thread

  // GTK thread only from here on.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GMainLoop* mainLoop = nullptr;

  // The last primary-button press inside the web view, for moving the window from the
  // interface's header.
  struct Press {
    guint button = 0;
    int rootX = 0;
    int rootY = 0;
    guint32 time = 0;
    bool held = false;
  } press;

  guint signalSources[2] = {0, 0};
  guint graceTimer = 0;
  bool signalled = false;

  void updateState(const std::function<void(WindowState&)>& change) {
    std::lock_guard lock(mutex);
    change(cached);
  }

  void closeNow() {
    if (graceTimer) {
      g_source_remove(graceTimer);
      graceTimer = 0;
    }
    if (window) gtk_widget_destroy(window);  // the destroy handler clears the pointers
    if (mainLoop) g_main_loop_quit(mainLoop);
  }

  void onSignal(int sig) {
    if (signalled) {
      log::info("[Window] Second signal: closing now");
      closeNow();
      return;
    }
    signalled = true;
    log::info(fmt::format("Signal {} received, saving data...", sig));
    // The same path as the close button: overlay, flush, then destroy(). Should the flush fail
    // the close waits for the user, so the grace timer closes the window regardless.
    onCloseRequest();
    graceTimer = g_timeout_add_seconds(
        kSignalGraceSeconds,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          self->graceTimer = 0;
          log::warn("[Window] The close did not finish in time; closing now");
          self->closeNow();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void createWindow(const std::string& url);

  // GTK and WebKit signal handlers; `data` is the Impl.
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data);
  static void onDestroy(GtkWidget*, gpointer data);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data);
  static gboolean onConfigure(GtkWidget* w, GdkEventConfigure*, gpointer data);
  static void onActiveChanged(GObject* w, GParamSpec*, gpointer data);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer);
  static gboolean onButtonPress(GtkWidget*, GdkEventButton* e, gpointer data);
  static gboolean onButtonRelease(GtkWidget*, GdkEventButton* e, gpointer data);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer);
  static gboolean onSigint(gpointer data);
  static gboolean onSigterm(gpointer data);
  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer);

  void connectWindowSignals();
  void connectViewSignals();
};

void GtkWindowHost::Impl::createWindow(const std::string& url) {
  // Ephemeral: cookies, caches and web storage stay in memory, nothing lands outside our data
  // folders. The bridge's session cookie is first-party.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_cookie_manager_set_accept_policy(webkit_web_context_get_cookie_manager(context),
                                          WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_unref(context);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tavrin");
  // The interface draws its own header with a drag region and the window buttons.
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), kRestoredWidth, kRestoredHeight);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  connectWindowSignals();
  connectViewSignals();

  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(GTK_WIDGET(view));

  webkit_web_view_load_uri(view, url.c_str());
}

gboolean GtkWindowHost::Impl::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  // Never closes by itself: the core flushes first, then calls destroy().
  static_cast<Impl*>(data)->onCloseRequest();
  return TRUE;
}

void GtkWindowHost::Impl::onDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  self->window = nullptr;
  self->view = nullptr;
  if (self->mainLoop) g_main_loop_quit(self->mainLoop);
}

gboolean GtkWindowHost::Impl::onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  const auto s = e->new_window_state;
  static_cast<Impl*>(data)->updateState([s](WindowState& st) {
    st.maximized = s & GDK_WINDOW_STATE_MAXIMIZED;
    st.minimized = s & GDK_WINDOW_STATE_ICONIFIED;
    st.fullscreen = s & GDK_WINDOW_STATE_FULLSCREEN;
    st.visible = !(s & GDK_WINDOW_STATE_WITHDRAWN);
  });
  return FALSE;
}

gboolean GtkWindowHost::Impl::onConfigure(GtkWidget* w, GdkEventConfigure*, gpointer data) {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  static_cast<Impl*>(data)->updateState([width, height](WindowState& st) {
    st.width = width;
    st.height = height;
  });
  return FALSE;
}

void GtkWindowHost::Impl::onActiveChanged(GObject* w, GParamSpec*, gpointer data) {
  const bool active = gtk_window_is_active(GTK_WINDOW(w));
  static_cast<Impl*>(data)->updateState([active](WindowState& st) { st.focused = active; });
}

gboolean GtkWindowHost::Impl::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                            WebKitHitTestResult*, gpointer) {
  return TRUE;  // no right-click menu anywhere in the window
}

gboolean GtkWindowHost::Impl::onButtonPress(GtkWidget*, GdkEventButton* e, gpointer data) {
  if (e->type == GDK_BUTTON_PRESS && e->button == GDK_BUTTON_PRIMARY)
    static_cast<Impl*>(data)->press = {e->button, static_cast<int>(e->x_root),
                                       static_cast<int>(e->y_root), e->time, true};
  return FALSE;  // the page still gets the click
}

gboolean GtkWindowHost::Impl::onButtonRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (e->button == self->press.button) self->press.held = false;
  return FALSE;
}

void GtkWindowHost::Impl::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED)
    log::info("[Window] page loaded: " + withoutQuery(webkit_web_view_get_uri(view)));
}

gboolean GtkWindowHost::Impl::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri,
                                           GError* error, gpointer) {
  log::warn(fmt::format("[Window] page failed to load: {}: {}", withoutQuery(uri),
                        error ? error->message : ""));
  return FALSE;
}

void GtkWindowHost::Impl::onWebProcessTerminated(WebKitWebView* view,
                                                 WebKitWebProcessTerminationReason reason,
                                                 gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  log::error(fmt::format(
      "[Window] The page's process ended ({}); reloading",
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed"));
  webkit_web_view_reload(view);
}

gboolean GtkWindowHost::Impl::onSigint(gpointer data) {
  static_cast<Impl*>(data)->onSignal(SIGINT);
  return G_SOURCE_CONTINUE;
}

gboolean GtkWindowHost::Impl::onSigterm(gpointer data) {
  static_cast<Impl*>(data)->onSignal(SIGTERM);
  return G_SOURCE_CONTINUE;
}

void GtkWindowHost::Impl::connectWindowSignals() {
  g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), this);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(onActiveChanged), this);
}

void GtkWindowHost::Impl::connectViewSignals() {
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(onButtonPress), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(onButtonRelease), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);
}

GtkWindowHost::GtkWindowHost(std::function<void()> onCloseRequest)
    : impl_(std::make_unique<Impl>()) {
  impl_->onCloseRequest = std::move(onCloseRequest);
}

GtkWindowHost::~GtkWindowHost() {
  // Normally gone already: run() returns only after the window was destroyed.
  if (impl_->window) gtk_widget_destroy(impl_->window);
}

bool GtkWindowHost::displayAvailable() {
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [] {
    // The core parses and prints numbers; it must keep the "C" locale.
    gtk_disable_setlocale();
    g_set_prgname("tavrin");
    g_set_application_name("Tavrin");
    available = gtk_init_check(nullptr, nullptr);
  });
  return available;
}

int GtkWindowHost::run(const std::string& url) {
  if (!displayAvailable()) throw Error("Cannot open the display for the window");
  auto* impl = impl_.get();
  impl->mainLoop = g_main_loop_new(nullptr, FALSE);
  impl->createWindow(url);

  // main() blocked SIGINT/SIGTERM in every thread; the handlers go in before the main thread
  // takes them again, so neither can end the process without the flush.
  impl->signalSources[0] = g_unix_signal_add(SIGINT, Impl::onSigint, impl);
  impl->signalSources[1] = g_unix_signal_add(SIGTERM, Impl::onSigterm, impl);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);

  g_main_loop_run(impl->mainLoop);

  // Blocked again for the final flush: a late signal must not cut it short.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (auto& id : impl->signalSources) {
    if (id) g_source_remove(id);
    id = 0;
  }
  if (impl->graceTimer) {
    g_source_remove(impl->graceTimer);
    impl->graceTimer = 0;
  }
  if (impl->window) gtk_widget_destroy(impl->window);
  // Let the web view finish tearing down; bounded, as timers may keep rearming themselves.
  for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  g_main_loop_unref(impl->mainLoop);
  impl->mainLoop = nullptr;
  return 0;
}

void GtkWindowHost::minimize() {
  onGtkThread([impl = impl_.get()] {
    if (impl->window) gtk_window_iconify(GTK_WINDOW(impl->window));
  });
}

void GtkWindowHost::maximize() {
  onGtkThread([impl = impl_.get()] {
    if (impl->window) gtk_window_maximize(GTK_WINDOW(impl->window));
  });
}

void GtkWindowHost::unmaximize() {
  onGtkThread([impl = impl_.get()] {
    if (impl->window) gtk_window_unmaximize(GTK_WINDOW(impl->window));
  });
}

void GtkWindowHost::toggleMaximize() {
  onGtkThread([impl = impl_.get()] {
    if (!impl->window) return;
    auto* w = GTK_WINDOW(impl->window);
    if (gtk_window_is_maximized(w))
      gtk_window_unmaximize(w);
    else
      gtk_window_maximize(w);
  });
}

void GtkWindowHost::startDragging() {
  onGtkThread([impl = impl_.get()] {
    // The call arrives over the bridge after the mousedown; once the button is up a move
    // would make the window follow the pointer until the next click.
    const auto& p = impl->press;
    if (!impl->window || !p.held) return;
    gtk_window_begin_move_drag(GTK_WINDOW(impl->window), p.button, p.rootX, p.rootY, p.time);
    impl->press.held = false;
  });
}

void GtkWindowHost::setTitle(const std::string& title) {
  impl_->updateState([&title](WindowState& st) { st.title = title; });
  onGtkThread([impl = impl_.get(), title] {
    if (impl->window) gtk_window_set_title(GTK_WINDOW(impl->window), title.c_str());
  });
}

void GtkWindowHost::setIcon(const std::string& imageBytes) {
  // Decoded here so that bad bytes fail the caller's request.
  GdkPixbuf* pixbuf = decodeIcon(imageBytes);
  if (!pixbuf) throw Error("无法识别的图片数据");
  onGtkThread([impl = impl_.get(), pixbuf] {
    if (impl->window) gtk_window_set_icon(GTK_WINDOW(impl->window), pixbuf);
    g_object_unref(pixbuf);
  });
}

void GtkWindowHost::setFullscreen(bool on) {
  onGtkThread([impl = impl_.get(), on] {
    if (!impl->window) return;
    if (on)
      gtk_window_fullscreen(GTK_WINDOW(impl->window));
    else
      gtk_window_unfullscreen(GTK_WINDOW(impl->window));
  });
}

void GtkWindowHost::openDevtools() {
  onGtkThread([impl = impl_.get()] {
    if (!impl->view) return;
    WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_web_inspector_show(webkit_web_view_get_inspector(impl->view));
  });
}

void GtkWindowHost::requestClose() {
  // Through delete-event, exactly like the window manager's close.
  onGtkThread([impl = impl_.get()] {
    if (impl->window) gtk_window_close(GTK_WINDOW(impl->window));
  });
}

void GtkWindowHost::destroy() {
  onGtkThread([impl = impl_.get()] { impl->closeNow(); });
}

WindowState GtkWindowHost::state() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->cached;
}

}  // namespace tavrin

// Entry points of the window module: the program loads it only when it opens a window, so a
// headless run never pays for loading GTK and WebKit.
extern "C" __attribute__((visibility("default"))) bool tavrin_window_display_available() {
  return tavrin::GtkWindowHost::displayAvailable();
}

extern "C" __attribute__((visibility("default"))) tavrin::WindowHost* tavrin_window_create(
    std::function<void()>* onCloseRequest) {
  return new tavrin::GtkWindowHost(std::move(*onCloseRequest));
}
