/*
 * Turns argv into a CommandLine in one pass. Each argument is matched against the known words and
 * flags, and a flag's value comes either after '=' or from the next argument. Anything
 * unrecognised throws Error for the caller to show alongside usage().
 */
#include "shell/command_line.h"

#include <charconv>

#include "core/base/error.h"

namespace tavrin {

const char* CommandLine::usage() {
  return "usage: tavrin [serve] [--port N] [--data-dir DIR] [--documents-dir DIR] [--ui-dir DIR]\n"
         "              [--vendor-url URL]\n"
         "       tavrin --version\n"
         "  serve            run without a window and print the address to open in a browser\n"
         "  --port N         listen on 127.0.0.1:N instead of a free port\n"
         "  --data-dir DIR   application data (also TAVRIN_DATA_DIR)\n"
         "  --documents-dir DIR  where the projects folder lives (also TAVRIN_DOCUMENTS_DIR)\n"
         "  --ui-dir DIR     the built interface files\n"
         "  --vendor-url URL the vendor service's base address (also TAVRIN_VENDOR_URL)\n";
}

CommandLine CommandLine::parse(int argc, char** argv) {
  CommandLine cl;
  // All of argv is kept, program name included, while the parsing below starts at index 1.
  for (int i = 0; i < argc; ++i) cl.argv.emplace_back(argv[i]);
  // Advances i past the consumed value so the loop does not read it as an argument; throws when
  // the flag is the last argument.
  auto value = [&](int& i, const std::string& flag) -> std::string {
    if (i + 1 >= argc) throw Error(flag + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string inlineValue;
    bool hasInline = false;
    // Only arguments starting with '--' are split at '=', so '--port=8080' becomes flag '--port'
    // with value '8080'; an inline value on a flag that takes none, such as '--version=x', is
    // ignored.
    if (a.rfind("--", 0) == 0) {
      if (auto eq = a.find('='); eq != std::string::npos) {
        inlineValue = a.substr(eq + 1);
        a = a.substr(0, eq);
        hasInline = true;
      }
    }
    auto take = [&](const std::string& flag) { return hasInline ? inlineValue : value(i, flag); };
    if (a == "serve") cl.mode = Mode::serve;
    else if (a == "--version" || a == "-V") cl.mode = Mode::version;
    else if (a == "--help" || a == "-h") cl.mode = Mode::help;
    else if (a == "--port") {
      const std::string v = take(a);
      unsigned port = 0;
      // The whole text must be digits within range: '12ab' stops parsing early, an empty value
      // fails outright, and '70000' parses but exceeds 65535, each throwing.
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (ec != std::errc() || p != v.data() + v.size() || port > 65535)
        throw Error("--port needs a number from 0 to 65535");
      cl.port = static_cast<uint16_t>(port);
    } else if (a == "--data-dir") cl.dataDir = take(a);
    else if (a == "--documents-dir") cl.documentsDir = take(a);
    else if (a == "--ui-dir") cl.uiDir = take(a);
    else if (a == "--vendor-url") cl.vendorUrl = take(a);
    else throw Error("unknown argument: " + a);
  }
  return cl;
}

}  // namespace tavrin
