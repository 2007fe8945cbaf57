#include "core/base/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace tavrin {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

fs::path homeDir() {
  if (auto home = env("HOME")) return *home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return fs::temp_directory_path();
}

// An XDG base folder from the environment; relative values are invalid and ignored.
fs::path xdgBase(const char* variable, const fs::path& fallback) {
  if (auto value = env(variable)) {
    fs::path p(*value);
    if (p.is_absolute()) return normalAbsolute(p);
  }
  return fallback;
}

// Asks `xdg-user-dir` for a user folder ("DOCUMENTS", "DESKTOP"). The arguments are fixed; the
// program is started directly, without a shell. Nothing when it is missing or the folder is not
// configured (it then answers the home folder).
std::optional<fs::path> xdgUserDir(const char* which) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "xdg-user-dir";
  std::string arg(which);
  char* argv[] = {program, arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[1024];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
    out.pop_back();
  }
  fs::path p(out);
  if (out.empty() || !p.is_absolute()) return std::nullopt;
  p = normalAbsolute(p);
  if (p == normalAbsolute(homeDir())) return std::nullopt;
  return p;
}

fs::path stripTrailingSeparator(fs::path p) {
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p;
}

}  // namespace

AppPaths AppPaths::resolve(const Overrides& overrides) {
  AppPaths paths;
  const fs::path home = homeDir();

  std::optional<fs::path> dataDir = overrides.dataDir;
  if (!dataDir) {
    if (auto value = env("TAVRIN_DATA_DIR")) dataDir = fs::path(*value);
  }
  if (dataDir) {
    paths.dataDir = normalAbsolute(*dataDir);
    paths.localDataDir = paths.dataDir / "local";
  } else {
    paths.dataDir = xdgBase("XDG_CONFIG_HOME", home / ".config") / kAppIdentifier;
    paths.localDataDir = xdgBase("XDG_DATA_HOME", home / ".local" / "share") / kAppIdentifier;
  }

  if (overrides.documentsDir) {
    paths.documentsDir = normalAbsolute(*overrides.documentsDir);
  } else if (auto value = env("TAVRIN_DOCUMENTS_DIR")) {
    paths.documentsDir = normalAbsolute(*value);
  } else {
    paths.documentsDir = xdgUserDir("DOCUMENTS").value_or(home / "Documents");
  }

  if (auto value = env("TAVRIN_DESKTOP_DIR")) {
    paths.desktopDir = normalAbsolute(*value);
  } else {
    paths.desktopDir = xdgUserDir("DESKTOP").value_or(home / "Desktop");
  }
  return paths;
}

fs::path normalAbsolute(const fs::path& p) {
  if (p.empty()) return p;
  return stripTrailingSeparator(fs::absolute(p).lexically_normal());
}

bool isInside(const fs::path& path, const fs::path& root) {
  if (path.empty() || root.empty()) return false;
  std::error_code ec;
  // weakly_canonical resolves the symlinks of the part that exists, so a link that leads out of
  // the root is seen where it really points.
  const fs::path p = stripTrailingSeparator(fs::weakly_canonical(fs::absolute(path), ec));
  if (ec) return false;
  const fs::path r = stripTrailingSeparator(fs::weakly_canonical(fs::absolute(root), ec));
  if (ec) return false;
  // Whole components: "/a/bc" is not inside "/a/b".
  auto pi = p.begin();
  for (const auto& part : r) {
    if (pi == p.end() || *pi != part) return false;
    ++pi;
  }
  return true;
}

}  // namespace tavrin
