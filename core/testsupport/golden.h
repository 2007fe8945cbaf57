#pragma once
// Golden files: the expected output of a test, kept in a testdata/ folder beside the test.
#include <filesystem>
#include <string>

namespace tavrin::test {

// <source tree>/<folder>/testdata/<name>, e.g. testdataPath("core/pipeline", "x.txt"). The tree
// is TAVRIN_SOURCE_DIR when ctest runs the test, else found from where this helper was built.
std::filesystem::path testdataPath(const std::string& folder, const std::string& name);

// The file's bytes; a missing file fails the test and gives "".
std::string readTestdata(const std::string& folder, const std::string& name);

}  // namespace tavrin::test
