#pragma once
// Failures carry the system's own readable message; it reaches the UI unchanged.
#include <stdexcept>
#include <string>

namespace tavrin {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A job that stopped because the user cancelled it. The message is the text the system defines
// for that kind of work ("Cancelled", "Cancelled by user", "用户取消了操作", "轮询已取消").
class CancelledError : public Error {
 public:
  explicit CancelledError(const std::string& message = "Cancelled") : Error(message) {}
};

// True for every cancellation text of the system: callers show "已取消" instead of an error.
bool isCancellationMessage(const std::string& message);

// The system's text for an errno value ("No such file or directory").
std::string errnoText(int err);

}  // namespace tavrin
