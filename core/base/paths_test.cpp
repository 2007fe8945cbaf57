/*
 * Checks how AppPaths::resolve picks each folder from command-line overrides, environment
 * variables and XDG defaults, and how normalAbsolute rewrites paths. Each case runs inside a
 * ScopedEnv that clears the steering variables and restores them afterwards, with HOME pointed at
 * a folder under a temporary directory. The xdg-user-dir test runs only when that program is found
 * on PATH.
 */
#include "core/base/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Every variable that resolve reads is listed here, so a case that does not set one sees it unset.
const char* const kVariables[] = {"HOME",
                                  "XDG_CONFIG_HOME",
                                  "XDG_DATA_HOME",
                                  "TAVRIN_DATA_DIR",
                                  "TAVRIN_DOCUMENTS_DIR",
                                  "TAVRIN_DESKTOP_DIR"};

// Clears the variables that steer the paths and puts the old values back afterwards.
class ScopedEnv {
 public:
  // Saves each variable that is set before unsetting it. Unset ones are not saved, so the
  // destructor unsets them again.
  ScopedEnv() {
    for (const char* name : kVariables) {
      if (const char* v = getenv(name)) saved_[name] = v;
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (const char* name : kVariables) {
      auto it = saved_.find(name);
      if (it != saved_.end()) {
        setenv(name, it->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

 private:
  std::map<std::string, std::string> saved_;
};

// Splits PATH at colons and looks for an executable xdg-user-dir in each entry. An empty entry
// tries "/xdg-user-dir", and an unset PATH is treated as a single empty entry.
bool hasXdgUserDir() {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (access((dirs.substr(start, end - start) + "/xdg-user-dir").c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

TEST(AppPaths, OverridesEnvironmentAndDefaults) {
  test::TempDir tmp;
  const fs::path t = tmp.path();
  const fs::path home = t / "home";
  const std::string app = kAppIdentifier;

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    AppPaths::Overrides overrides;
    AppPaths expected;
  };
  // Data and local come together from the override or TAVRIN_DATA_DIR, with local under data.
  // Otherwise each comes from its own XDG variable, and relative XDG values fall back to HOME. The
  // fresh HOME has no user-dirs file, so xdg-user-dir, if installed, answers the home folder,
  // which resolve ignores; that leaves home/Documents and home/Desktop.
  const Case cases[] = {
      {"defaults",
       {},
       {},
       {home / ".config" / app, home / ".local/share" / app, home / "Documents", home / "Desktop"}},
      {"xdg base folders",
       {{"XDG_CONFIG_HOME", (t / "cfg").string()}, {"XDG_DATA_HOME", (t / "share").string()}},
       {},
       {t / "cfg" / app, t / "share" / app, home / "Documents", home / "Desktop"}},
      {"relative xdg folders are ignored",
       {{"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", "share"}},
       {},
       {home / ".config" / app, home / ".local/share" / app, home / "Documents", home / "Desktop"}},
      {"empty variables count as unset",
       {{"TAVRIN_DATA_DIR", ""}, {"TAVRIN_DOCUMENTS_DIR", ""}},
       {},
       {home / ".config" / app, home / ".local/share" / app, home / "Documents", home / "Desktop"}},
      {"data dir from the environment",
       {{"TAVRIN_DATA_DIR", (t / "data").string()}, {"XDG_DATA_HOME", (t / "share").string()}},
       {},
       {t / "data", t / "data/local", home / "Documents", home / "Desktop"}},
      {"command line wins over the environment",
       {{"TAVRIN_DATA_DIR", (t / "env-data").string()},
        {"TAVRIN_DOCUMENTS_DIR", (t / "env-docs").string()}},
       {t / "cli-data", t / "cli-docs"},
       {t / "cli-data", t / "cli-data/local", t / "cli-docs", home / "Desktop"}},
      {"documents and desktop from the environment",
       {{"TAVRIN_DOCUMENTS_DIR", (t / "docs").string()},
        {"TAVRIN_DESKTOP_DIR", (t / "desk").string()}},
       {},
       {home / ".config" / app, home / ".local/share" / app, t / "docs", t / "desk"}},
      {"folders are made normal",
       {{"TAVRIN_DATA_DIR", (t / "a/./b/../c/").string()}},
       {std::nullopt, fs::path("rel/docs")},
       {t / "a/c", t / "a/c/local", fs::current_path() / "rel/docs", home / "Desktop"}},
  };

  // Each case gets its own ScopedEnv, so variables set for one case do not leak into the next.
  for (const Case& c : cases) {
    ScopedEnv env;
    setenv("HOME", home.c_str(), 1);
    for (const auto& [name, value] : c.env) setenv(name.c_str(), value.c_str(), 1);
    const AppPaths got = AppPaths::resolve(c.overrides);
    EXPECT_EQ(got.dataDir, c.expected.dataDir) << c.name;
    EXPECT_EQ(got.localDataDir, c.expected.localDataDir) << c.name;
    EXPECT_EQ(got.documentsDir, c.expected.documentsDir) << c.name;
    EXPECT_EQ(got.desktopDir, c.expected.desktopDir) << c.name;
  }
}

// Writes a user-dirs.dirs file under the fake HOME that names two non-ASCII folders. resolve must
// take them from xdg-user-dir instead of the home/Documents and home/Desktop defaults.
TEST(AppPaths, UserFoldersComeFromXdgUserDirs) {
  if (!hasXdgUserDir()) GTEST_SKIP() << "xdg-user-dir is not installed";
  test::TempDir tmp;
  const fs::path home = tmp / "home";
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config/user-dirs.dirs")
      << "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n";
  ScopedEnv env;
  setenv("HOME", home.c_str(), 1);
  const AppPaths got = AppPaths::resolve();
  EXPECT_EQ(got.documentsDir, home / "文档");
  EXPECT_EQ(got.desktopDir, home / "桌面");
}

// Rewriting is purely lexical. A ".." above the root stays at the root, an empty path stays empty,
// relative paths are joined to the current folder, trailing separators are dropped and "/" stays
// "/".
TEST(Paths, NormalAbsolute) {
  const fs::path cwd = fs::current_path();
  const std::pair<fs::path, fs::path> cases[] = {
      {"/a/b", "/a/b"},      {"/a/b/", "/a/b"},       {"/a/./b//c/", "/a/b/c"},
      {"/a/b/../c", "/a/c"}, {"/../a", "/a"},         {"/", "/"},
      {"x/y", cwd / "x/y"},  {"./x/../y", cwd / "y"}, {"", ""},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(normalAbsolute(in), expected) << in;
}

}  // namespace
}  // namespace tavrin
