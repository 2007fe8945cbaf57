#include "core/testsupport/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tavrin::test {
namespace fs = std::filesystem;

namespace {

// This file is core/testsupport/golden.cpp in the tree. Run by hand, __FILE__ may be relative
// to the build folder, somewhere above the program.
fs::path sourceRoot() {
  if (const char* src = std::getenv("TAVRIN_SOURCE_DIR")) return src;
  const fs::path here = __FILE__;
  if (here.is_absolute()) return here.parent_path().parent_path().parent_path();
  std::error_code ec;
  for (fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path(); !dir.empty() && dir != dir.parent_path();
       dir = dir.parent_path()) {
    const fs::path candidate = (dir / here).lexically_normal();
    if (fs::exists(candidate)) return candidate.parent_path().parent_path().parent_path();
  }
  return fs::current_path();
}

}  // namespace

fs::path testdataPath(const std::string& folder, const std::string& name) {
  return sourceRoot() / folder / "testdata" / name;
}

std::string readTestdata(const std::string& folder, const std::string& name) {
  const fs::path path = testdataPath(folder, name);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "missing golden file " << path;
    return {};
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace tavrin::test
