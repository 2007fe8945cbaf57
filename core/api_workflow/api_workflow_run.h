#pragma once
// The state of one API workflow run, shared by the engine and its request steps: the context,
// the run log, the masking of credentials and the status reports.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/cancel_token.h"
#include "core/base/error.h"
#include "core/api_workflow/api_workflow_engine.h"

namespace tavrin {

// Hides credentials from log lines and status reports: values of secret nodes anywhere,
// values of headers and query parameters with sensitive names.
class CredentialMask {
 public:
  void addSecret(const std::string& value);
  // The text with every secret value replaced by "***".
  std::string text(std::string_view text) const;
  std::string url(std::string_view url) const;
  // A request body for a log line: also the values of JSON string members and form fields
  // with sensitive names.
  std::string body(std::string_view body) const;
  // A name → value object of headers with sensitive values masked.
  json headers(const json& headers) const;
  // A status report's result: "url" members and "headers" objects masked, secrets hidden in
  // every text.
  json record(const json& value) const;

 private:
  std::vector<std::string> secrets_;
};

struct RunNode {
  std::string id;
  std::string type;
  std::string label;
  json data = json::object();

  // Name in log lines: the label, else the type.
  const std::string& name() const { return label.empty() ? type : label; }
  // Key of the node's entry in the run context: the label, else the id.
  const std::string& key() const { return label.empty() ? id : label; }
};

// A failure that ends the run. `reported`: the node's "error" status was already sent.
class RunFailure : public Error {
 public:
  RunFailure(const std::string& message, bool reported) : Error(message), reported(reported) {}
  bool reported;
};

class ApiWorkflowRun {
 public:
  ApiWorkflowRun(const NodeStatusCallback& onStatus, const CancelToken& cancel)
      : onStatus_(onStatus), cancel_(cancel) {}

  json context = json::object();
  CredentialMask mask;
  std::vector<std::string> logs;

  const CancelToken& cancel() const { return cancel_; }

  // A line of the run log (local time stamp) and of the developer console, masked.
  void info(const std::string& message);
  void warn(const std::string& message);
  void report(const RunNode& node, const std::string& state, const json& result = nullptr,
              const std::string& error = "");

 private:
  void add(bool warning, const std::string& message);
  const NodeStatusCallback& onStatus_;
  const CancelToken& cancel_;
};


}  // namespace tavrin
