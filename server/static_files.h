#pragma once
// The built UI's files: "/" is index.html, "/assets/..." are files, and any other path that
// names no file is a screen of the single-page app, so it gets index.html too.
#include <filesystem>
#include <string>
#include <string_view>

#include "server/file_answer.h"

namespace tavrin {

struct UiFile : ResolvedFile {
  bool index = false;  // index.html: no caching, carries the page's security policy
  bool hashed = false; // under assets/: the name changes with the content, so it never goes stale
};

// `encodedPath` is the request path without its query.
UiFile resolveUiFile(const std::filesystem::path& uiDir, std::string_view encodedPath);

// index.html as served: a preload of /boot (the stores' snapshots, fetched while the page is
// parsed, so the page stays small however much the stores hold) before </head>, and
// `firstPaintHtml` (may be empty) in the root element, wrapped by firstPaintElement.
std::string withBootLinks(std::string html, const std::string& firstPaintHtml = {});

}  // namespace tavrin
