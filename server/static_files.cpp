/*
 * Maps a request path to a file of the built UI. It refuses paths that do not decode, do not start
 * with '/', hold a backslash, or hold a "." or ".." segment. "/" and "/index.html" give
 * index.html. An existing file is served, marked hashed when under assets/. A missing assets/ file
 * is not found, and any other missing path falls back to index.html, so "/chapter/3" loads the
 * app. withBootLinks edits index.html before it is sent.
 */
#include "server/static_files.h"

#include <system_error>

#include "server/first_paint.h"
#include "core/base/url_codec.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

UiFile indexFile(const fs::path& uiDir) {
  UiFile f;
  std::error_code ec;
  const fs::path index = uiDir / "index.html";
  // Without index.html the answer stays at UiFile's default.
  if (!fs::is_regular_file(index, ec)) return f;  // notFound
  f.answer = FileAnswer::ok;
  f.path = index;
  f.index = true;
  return f;
}

}  // namespace

UiFile resolveUiFile(const fs::path& uiDir, std::string_view encodedPath) {
  UiFile refused;
  const auto decoded = percentDecode(encodedPath);
  if (!decoded || decoded->empty() || decoded->front() != '/') {
    refused.answer = FileAnswer::badRequest;
    return refused;
  }
  if (decoded->find('\\') != std::string::npos) {
    refused.answer = FileAnswer::forbidden;
    return refused;
  }
  const fs::path relative = fs::path(*decoded).relative_path();
  for (const auto& part : relative) {
    if (part == ".." || part == ".") {
      refused.answer = FileAnswer::forbidden;
      return refused;
    }
  }
  // A path of only "/" has an empty relative part.
  if (relative.empty() || relative == "index.html") return indexFile(uiDir);

  std::error_code ec;
  const fs::path file = uiDir / relative;
  if (fs::is_regular_file(file, ec)) {
    UiFile f;
    f.answer = FileAnswer::ok;
    f.path = file;
    f.hashed = *relative.begin() == "assets";
    return f;
  }
  if (*relative.begin() == "assets") return refused;  // a missing asset is a real 404
  return indexFile(uiDir);
}

std::string withBootLinks(std::string html, const std::string& firstPaintHtml) {
  if (!firstPaintHtml.empty()) {
    static constexpr std::string_view kRoot = "<div id=\"root\">";
    const auto root = html.find(kRoot);
    // The first-paint markup goes just after the root element's opening tag. Without that tag,
    // nothing is inserted.
    if (root != std::string::npos) html.insert(root + kRoot.size(), firstPaintElement(firstPaintHtml));
  }
  static constexpr std::string_view kPreload =
      "<link rel=\"preload\" href=\"/boot\" as=\"fetch\" crossorigin=\"anonymous\">";
  const auto at = html.find("</head>");
  // Without </head> the preload goes at the very start of the page.
  html.insert(at == std::string::npos ? 0 : at, kPreload);
  return html;
}

}  // namespace tavrin
