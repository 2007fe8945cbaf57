#pragma once
// GET /media/<percent-encoded absolute path>: which file a request names, and which bytes of
// it a Range header asks for.
#include <cstdint>
#include <string_view>

#include "server/file_answer.h"

namespace tavrin {

class FileScope;

// `encoded` is the target after "/media/" without its query. Relative paths, "." and ".."
// parts and everything outside the scope (symlinks resolved) are forbidden; a path inside the
// scope that is not a regular file is not found.
ResolvedFile resolveMediaPath(const FileScope& scope, std::string_view encoded);

struct ByteRange {
  enum Kind {
    whole,          // no usable Range header: send everything (200)
    part,           // send [first, last] (206)
    unsatisfiable,  // 416
  };
  Kind kind = whole;
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  uint64_t length() const { return last - first + 1; }
};

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n". Malformed headers, other units and
// multiple ranges are ignored (whole file), as HTTP allows.
ByteRange parseByteRange(std::string_view header, uint64_t size);

}  // namespace tavrin
