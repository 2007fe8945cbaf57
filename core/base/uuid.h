#pragma once
#include <string>

namespace tavrin {

// A random (version 4) UUID in its lower-case hyphenated form.
std::string newUuid();

// n random bytes from the system's secure source.
std::string randomBytes(size_t n);

// Lower-case hexadecimal text of bytes.
std::string toHex(const std::string& bytes, bool upper = false);

}  // namespace tavrin
