#pragma once
// The command line: `tavrin [serve] [--port N] [--data-dir DIR] [--documents-dir DIR]
// [--ui-dir DIR] [--vendor-url URL] [--version] [--help]`. Nothing else in the program parses arguments.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

struct CommandLine {
  enum class Mode { window, serve, version, help };
  Mode mode = Mode::window;
  uint16_t port = 0;
  std::optional<std::filesystem::path> dataDir;
  std::optional<std::filesystem::path> documentsDir;
  std::optional<std::filesystem::path> uiDir;
  std::optional<std::string> vendorUrl;
  std::vector<std::string> argv;  // as given, for a relaunch

  // Throws Error with a message for the user on a bad command line.
  static CommandLine parse(int argc, char** argv);
  static const char* usage();
};

}  // namespace tavrin
