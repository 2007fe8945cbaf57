/*
 * Registers the application's own bridge methods with the RPC registry: window actions and the
 * close flow, logging from the UI, crash log files and their upload, restart, saving every store,
 * opening web addresses and app info, plus event hooks in test builds. Quick calls use addLoop.
 * Base64 decoding, file writing and network calls use addJob with a cancel token. Saving uses add
 * with an explicit reply, so the answer waits for the write to finish. Handlers capture references
 * into the objects named by AppMethodDeps, so those objects must outlive the registry.
 */
#include "shell/app_methods.h"
#include "core/base/base64.h"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "core/base/build_settings.h"

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "shell/window_host.h"
#include "core/persistence/persistence.h"
#include "core/project/vendor_client.h"
#include "server/rpc.h"
#include "shell/close_controller.h"
#include "shell/crash_log.h"

// Passed to posix_spawnp so the opener inherits this process's environment.
extern char** environ;

namespace tavrin {

namespace {

// Copies each WindowState field into a JSON object under the same name.
json windowStateJson(const WindowState& s) {
  return {{"maximized", s.maximized}, {"minimized", s.minimized}, {"fullscreen", s.fullscreen},
          {"focused", s.focused},     {"visible", s.visible},     {"width", s.width},
          {"height", s.height},       {"title", s.title}};
}

// A level name that is unknown falls back to info, and "warning" is accepted as a second spelling
// of warn.
log::Level levelOf(const std::string& name) {
  if (name == "debug") return log::Level::debug;
  if (name == "warn" || name == "warning") return log::Level::warn;
  if (name == "error") return log::Level::error;
  return log::Level::info;
}

void registerWindowMethods(const AppMethodDeps& d) {
  auto& rpc = d.rpc;
  auto& w = d.window;
  // Each window action answers null once its WindowHost call returns.
  rpc.addLoop("window.minimize", [&w](const json&) { w.minimize(); return json(nullptr); });
  rpc.addLoop("window.maximize", [&w](const json&) { w.maximize(); return json(nullptr); });
  rpc.addLoop("window.unmaximize", [&w](const json&) { w.unmaximize(); return json(nullptr); });
  rpc.addLoop("window.toggleMaximize",
              [&w](const json&) { w.toggleMaximize(); return json(nullptr); });
  rpc.addLoop("window.startDragging",
              [&w](const json&) { w.startDragging(); return json(nullptr); });
  rpc.addLoop("window.setTitle", [&w](const json& p) {
    w.setTitle(requireString(p, "title"));
    return json(nullptr);
  });
  rpc.addJob("window.setIcon", [&w](const json& p, const CancelToken&) {
    // Image bytes travel as base64 text; they are decoded on a job thread, never on the loop.
    w.setIcon(base64Decode(requireString(p, "bytes")));
    return json(nullptr);
  });
  rpc.addLoop("window.setFullscreen", [&w](const json& p) {
    w.setFullscreen(requireBool(p, "fullscreen"));
    return json(nullptr);
  });
  rpc.addLoop("window.state", [&w](const json&) { return windowStateJson(w.state()); });
  rpc.addLoop("window.close", [&w](const json&) { w.requestClose(); return json(nullptr); });
  // retryClose and forceClose act on the CloseController, not on the window itself.
  rpc.addLoop("window.retryClose", [&c = d.close](const json&) { c.retry(); return json(nullptr); });
  rpc.addLoop("window.forceClose",
              [&c = d.close](const json&) { c.forceClose(); return json(nullptr); });
  rpc.addLoop("native.open_devtools", [&w](const json&) {
    w.openDevtools();
    return json(nullptr);
  });
}

void registerCrashMethods(const AppMethodDeps& d) {
  // The folder path is computed once at registration and captured by value, so the job never reads
  // AppPaths from its own thread.
  const auto crashDir = d.paths.localDataDir / "crash_logs";
  d.rpc.addJob("app.writeCrashLog", [crashDir](const json& p, const CancelToken&) {
    CrashReport r{optionalString(p, "error"), optionalString(p, "stack"),
                  optionalString(p, "componentStack"), optionalString(p, "userAgent"),
                  optionalString(p, "platform")};
    // One timestamp feeds both the log text and the file name, so the two refer to the same
    // moment.
    const auto ms = Clock::system().nowMs();
    const std::string text = crashLogText(r, ms);
    const std::string fileName = writeCrashLogFile(crashDir, text, ms);
    log::info("Error log saved to: " + (crashDir / fileName).string());
    // The text is returned because the desktop-save and submit methods below take the text itself,
    // not a file name.
    return json{{"fileName", fileName}, {"text", text}};
  });
  d.rpc.addJob("app.saveCrashLogToDesktop", [desktop = d.paths.desktopDir](const json& p,
                                                                          const CancelToken&) {
    const std::string fileName =
        writeCrashLogFile(desktop, requireString(p, "text"), Clock::system().nowMs());
    return json{{"fileName", fileName}};
  });
  d.rpc.addJob("app.submitCrashLog", [](const json& p, const CancelToken& cancel) {
    // The cancel token is handed to the request, so cancelling the call can stop the upload.
    VendorClient().request("/client/crash-report", "POST", {{"text", requireString(p, "text")}},
                           cancel);
    return json(nullptr);
  });
  // When relaunch throws, the call never reaches the restarted result.
  d.rpc.addLoop("app.restart", [relaunch = d.relaunch](const json&) {
    relaunch();
    return json{{"restarted", true}};
  });
}

// Addresses from the vendor service or the settings reach the system's opener only when they
// are web addresses: a javascript: or file: address could run or open anything.
void openExternalUrl(const std::string& url, bool hasWindow) {
  const bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
  // An address containing a space, tab, carriage return or line feed is refused as well.
  if (!web || url.find_first_of(" \t\r\n") != std::string::npos) {
    // Only the first 80 characters of the refused address go to the log.
    log::warn("Refused to open an address that is not http or https: " + url.substr(0, 80));
    throw Error("只能打开 http 或 https 地址");
  }
  // Without a window the address is logged instead of opened, and the call still succeeds.
  if (!hasWindow) {
    log::info("Open in your browser: " + url);
    return;
  }
  pid_t pid = 0;
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  // posix_spawnp searches PATH for xdg-open. A nonzero result means no process was created, and
  // the call fails with an error.
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    log::error("Failed to open " + url);
    throw Error("无法打开链接");
  }
  // Reap the opener without waiting for it.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace

void registerAppMethods(const AppMethodDeps& d) {
  registerWindowMethods(d);
  registerCrashMethods(d);

  // Lines from the UI go into the same log as the program's own, at the level the caller names
  // (info when none is given).
  d.rpc.addLoop("app.log", [](const json& p) {
    log::write(levelOf(optionalString(p, "level", "info")), requireString(p, "line"));
    return json(nullptr);
  });
  d.rpc.addLoop("app.recentLog", [](const json& p) {
    json lines = json::array();
    // Each recent entry becomes an object with the level written as its name, the time in
    // milliseconds and the text.
    for (const auto& l : log::recent())
      lines.push_back({{"level", log::levelName(l.level)}, {"time", l.timeMs}, {"line", l.text}});
    return lines;
  });
  // Registered with add instead of addLoop so the answer is sent only when the save callback runs.
  // A failed save then answers with kSystemError and the save's own message.
  d.rpc.add("app.saveAllImmediately", [&p = d.persistence](const json&, RpcReply reply) {
    // A write that failed is the caller's to tell: "项目已保存" must not follow it.
    p.saveAllImmediately([reply](bool ok, const std::string& error) {
      if (ok) reply.result(nullptr);
      else reply.error(rpc::kSystemError, error);
    });
  });
  d.rpc.addLoop("app.openUrl", [&w = d.window](const json& p) {
    // Whether a window exists decides if the address is opened or only logged.
    openExternalUrl(requireString(p, "url"), w.hasWindow());
    return json(nullptr);
  });
  d.rpc.addLoop("app.checkDeveloperPassword", [](const json& p) {
    // Only the result of the comparison with the built-in developer password is returned.
    return json{{"ok", requireString(p, "password") == build::developerPassword()}};
  });
  // The version comes from a build-time constant, and testHooks appears only in builds compiled
  // with TAVRIN_TEST_HOOKS.
  d.rpc.addLoop("app.info", [&paths = d.paths](const json&) {
    return json{{"version", TAVRIN_VERSION},
                {"dataDir", paths.dataDir.string()},
                {"documentsDir", paths.documentsDir.string()},
#ifdef TAVRIN_TEST_HOOKS
                {"testHooks", true},
#endif
                {"localDataDir", paths.localDataDir.string()}};
  });

#ifdef TAVRIN_TEST_HOOKS
  // Test builds only: let browser tests raise core events and notices.
  d.rpc.addLoop("test.emitEvent", [&e = d.events](const json& p) {
    // A missing detail is sent as an empty object.
    e.emit(requireString(p, "name"), p.value("detail", json::object()));
    return json(nullptr);
  });
  d.rpc.addLoop("test.notice", [&e = d.events](const json& p) {
    // Missing text goes through optionalString, and a missing variant becomes "default".
    e.notice(requireString(p, "title"), optionalString(p, "text"),
             optionalString(p, "variant", "default"));
    return json(nullptr);
  });
#endif
}

}  // namespace tavrin
