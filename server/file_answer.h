#pragma once
// How a file route answers before any byte is read.
#include <filesystem>

namespace tavrin {

enum class FileAnswer { ok, badRequest, forbidden, notFound };

struct ResolvedFile {
  FileAnswer answer = FileAnswer::notFound;
  std::filesystem::path path;  // set when ok
};

}  // namespace tavrin
