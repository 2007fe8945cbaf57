// The real program with its window on a virtual display: a close asked for by the interface, or
// a SIGTERM, writes a change made a moment before into its store file, then the process exits 0;
// branding reaches the window's title and icon.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/testsupport/temp_dir.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using nlohmann::json;
using tcp = asio::ip::tcp;
using tavrin::test::TempDir;
using tavrin::test::waitUntil;
using namespace std::chrono_literals;

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// A child process in its own process group (xvfb-run, its X server, our program and the web
// view's helpers), with standard output and error collected as they come.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    // A variable given here replaces the one inherited.
    auto overridden = [&](const char* e) {
      for (auto& x : extraEnv)
        if (const auto eq = x.find('='); x.compare(0, eq + 1, e, 0, eq + 1) == 0) return true;
      return false;
    };
    for (char** e = environ; *e; ++e)
      if (!overridden(*e)) env.push_back(*e);
    for (auto& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    const int rc = posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
      close(out[0]);
      close(err[0]);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    reader_ = std::thread([this, o = out[0], e = err[0]] { readAll(o, e); });
  }

  ~Child() {
    if (!exited_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    reader_.join();
  }

  pid_t pid() const { return pid_; }

  std::string out() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string err() const {
    std::lock_guard lock(mutex_);
    return err_;
  }

  // The exit status, or nothing while it still runs after `deadline`.
  std::optional<int> waitExit(std::chrono::milliseconds deadline) {
    int status = 0;
    if (!waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, deadline))
      return std::nullopt;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  void readAll(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    // Helpers of the web view may keep the pipes open a little longer than our program.
    while (!stop_ && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
      if (poll(fds, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          continue;
        }
        std::lock_guard lock(mutex_);
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      }
    }
    for (auto& f : fds)
      if (f.fd >= 0) close(f.fd);
  }

  pid_t pid_ = 0;
  bool exited_ = false;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string out_, err_;
  std::thread reader_;
};

// The bridge seen as the window's page sees it: the token URL hands out the session cookie,
// then /rpc is opened from the page's origin.
class BridgeClient {
 public:
  BridgeClient(uint16_t port, const std::string& token)
      : endpoint_(asio::ip::make_address("127.0.0.1"), port),
        host_("127.0.0.1:" + std::to_string(port)) {
    const std::string cookie = sessionCookie(token);
    ws_.next_layer().connect(endpoint_);
    ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(http::field::cookie, cookie);
      req.set(http::field::origin, "http://" + host_);
    }));
    ws_.handshake(host_, "/rpc");
    ws_.text(true);
  }

  void send(const std::string& method, const json& params) {
    const json request = {
        {"jsonrpc", "2.0"}, {"id", ++lastId_}, {"method", method}, {"params", params}};
    ws_.write(asio::buffer(request.dump()));
  }

  // The answer to the last request sent; notifications on the way are skipped.
  json answer() {
    for (;;) {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      json message = json::parse(beast::buffers_to_string(buffer.data()));
      if (message.value("id", json()) == lastId_) return message;
    }
  }

 private:
  std::string sessionCookie(const std::string& token) {
    tcp::socket socket(io_);
    socket.connect(endpoint_);
    http::request<http::empty_body> req{http::verb::get, "/?token=" + token, 11};
    req.set(http::field::host, host_);
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    const std::string setCookie(res[http::field::set_cookie]);
    return setCookie.substr(0, setCookie.find(';'));
  }

  asio::io_context io_;
  tcp::endpoint endpoint_;
  std::string host_;
  websocket::stream<tcp::socket> ws_{io_};
  int lastId_ = 0;
};

json readTestStore(const std::filesystem::path& dataDir) {
  std::ifstream in(dataDir / "test.json");
  if (!in) return json();
  const json file = json::parse(in, nullptr, false);
  if (!file.contains("test-storage")) return json();
  return json::parse(file["test-storage"].get<std::string>(), nullptr, false);
}

// CTest names it; run by hand, the test executable sits in <build>/shell.
std::filesystem::path buildDir() {
  if (const char* dir = std::getenv("TAVRIN_BUILD_DIR")) return dir;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// The program with its window under xvfb-run, once its page has loaded.
struct WindowedProgram {
  TempDir data, documents;
  std::optional<Child> child;
  pid_t pid = 0;  // the program itself, not xvfb-run
  uint16_t port = 0;
  std::string token;

  // Fails the current test when the program or its page does not come up.
  void start() {
    // No accessibility bus on a virtual display; GTK's bridge to it would only add noise.
    std::vector<std::string> env{"NO_AT_BRIDGE=1"};
    // The window process holds GTK's and WebKit's threads, loaded as a module; leak checking
    // it only sees their caches (and LeakSanitizer's tracer can crash on them at exit). Core
    // leaks are caught by every other test.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
    if (const char* src = std::getenv("TAVRIN_SOURCE_DIR")) {
      // GTK's libraries keep some caches until the process ends.
      const char* lsan = std::getenv("LSAN_OPTIONS");
      env.push_back(std::string("LSAN_OPTIONS=") + (lsan ? std::string(lsan) + ":" : "") +
                    "print_suppressions=0:suppressions=" + src + "/scripts/lsan.supp");
    }
    // Tests running side by side would race for the same free display number.
    const std::string firstDisplay = std::to_string(100 + getpid() % 800);
    // `exec` keeps the shell's pid, which is printed first: the program's own pid.
    child.emplace(std::vector<std::string>{"xvfb-run", "-n", firstDisplay, "-a", "sh", "-c",
                                           "echo \"pid $$\"; exec \"$0\" \"$@\"",
                                           (buildDir() / "tavrin").string(), "--data-dir",
                                           data.path().string(), "--documents-dir",
                                           documents.path().string()},
                  env);
    const std::regex ready(
        R"(pid (\d+)\n[\s\S]*Tavrin is ready at http://127\.0\.0\.1:(\d+)/\?token=(\w+))");
    std::smatch m;
    std::string out;
    ASSERT_TRUE(waitUntil([&] { return std::regex_search(out = child->out(), m, ready); }, 60s))
        << out << child->err();
    pid = std::stoi(m[1]);
    port = static_cast<uint16_t>(std::stoi(m[2]));
    token = m[3];
    ASSERT_TRUE(waitUntil(
        [&] { return child->err().find("[Window] page loaded") != std::string::npos; }, 60s))
        << child->err();
  }
};

bool windowTestsCanRun(std::string& why) {
#if !defined(TAVRIN_HAS_WINDOW) || !defined(TAVRIN_TEST_HOOKS)
  why = "needs a build with the window and the test hooks";
  return false;
#endif
  why = "needs xvfb-run";
  return onPath("xvfb-run");
}

enum class CloseBy { interface, sigterm };

void PrintTo(CloseBy by, std::ostream* os) {
  *os << (by == CloseBy::interface ? "window.close" : "SIGTERM");
}

class WindowCloseTest : public ::testing::TestWithParam<CloseBy> {};

TEST_P(WindowCloseTest, ChangeMadeJustBeforeIsWrittenAndProcessExitsZero) {
  if (std::string why; !windowTestsCanRun(why)) GTEST_SKIP() << why;
  WindowedProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());

  BridgeClient bridge(program.port, program.token);
  bridge.send("test.set", {{"field", "value"}, {"value", "written at close"}});
  const json set = bridge.answer();
  ASSERT_FALSE(set.contains("error")) << set.dump();
  if (GetParam() == CloseBy::interface)
    bridge.send("window.close", json::object());
  else
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);

  auto& child = *program.child;
  const auto status = child.waitExit(15s);
  ASSERT_TRUE(status.has_value()) << child.err();
  EXPECT_EQ(*status, 0) << child.err();
  EXPECT_EQ(readTestStore(program.data.path())["state"]["value"], "written at close");
  const std::string log = child.err();
  EXPECT_NE(log.find("Data saved."), std::string::npos) << log;
  EXPECT_EQ(log.find(program.token), std::string::npos) << "the session token was logged";
}

INSTANTIATE_TEST_SUITE_P(Window, WindowCloseTest,
                         ::testing::Values(CloseBy::interface, CloseBy::sigterm),
                         [](const auto& info) {
                           return info.param == CloseBy::interface ? "ByInterface" : "BySigterm";
                         });

// Branding changes the title and the icon; bytes that are no image fail the call with the
// system's message and leave the window as it was.
TEST(WindowActionsTest, TitleAndIconFromTheInterface) {
  if (std::string why; !windowTestsCanRun(why)) GTEST_SKIP() << why;
  WindowedProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());
  BridgeClient bridge(program.port, program.token);

  const std::string onePixelPng =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
      "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  struct Case {
    const char* what;
    const char* method;
    json params;
    std::optional<std::string> error;
  } cases[] = {
      {"a PNG icon", "window.setIcon", {{"bytes", onePixelPng}}, std::nullopt},
      {"text as icon", "window.setIcon", {{"bytes", "bm90IGFuIGltYWdl"}}, "无法识别的图片数据"},
      {"empty icon", "window.setIcon", {{"bytes", ""}}, "无法识别的图片数据"},
      {"a title", "window.setTitle", {{"title", "我的短剧工作室"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    bridge.send(c.method, c.params);
    const json answer = bridge.answer();
    if (c.error)
      EXPECT_EQ(answer["error"]["message"], *c.error) << c.what;
    else
      EXPECT_FALSE(answer.contains("error")) << c.what << ": " << answer.dump();
  }
  bridge.send("window.state", json::object());
  EXPECT_EQ(bridge.answer()["result"]["title"], "我的短剧工作室");

  bridge.send("window.close", json::object());
  const auto status = program.child->waitExit(15s);
  ASSERT_TRUE(status.has_value()) << program.child->err();
  EXPECT_EQ(*status, 0) << program.child->err();
}

}  // namespace
