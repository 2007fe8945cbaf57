/*
 * Builds, sends and checks the HTTP request of one request node. runRequestNode gets its method,
 * URL, headers and body from buildRequest, which substitutes run.context into the templates. It
 * sends the request with native::http_request and, when polling is enabled and its trigger holds,
 * hands off to poll. poll repeats a GET-style request and uses ConditionCheck to evaluate the
 * success and failure conditions against each answer. The final record is stored in run.context
 * under the node's key. A status outside 200–299 then fails the node, and log lines pass through
 * run.mask.
 */
#include "core/api_workflow/api_workflow_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/net/native_commands.h"
#include "core/api_workflow/condition.h"
#include "core/api_workflow/substitute.h"
#include "core/base/ascii.h"
#include "core/base/json_fields.h"
#include "core/base/url_codec.h"
#include "core/base/utf8.h"

namespace tavrin {

namespace {

constexpr const char* kPollCancelled = "轮询已取消";


// A millisecond setting; 0, absent or unreadable gives the default.
int64_t millis(const json& obj, const char* key, int64_t fallback) {
  if (!obj.is_object() || !obj.contains(key)) return fallback;
  const json& v = obj[key];
  double ms = v.is_number() ? v.get<double>() : v.is_string() ? textToNumber(v.get<std::string>()) : 0;
  if (!std::isfinite(ms) || ms <= 0) return fallback;
  return std::llround(ms);
}

// The name match is exact and case-sensitive. A matching header keeps its place with the new
// value, and otherwise the header is appended at the end.
void setHeader(HttpHeaders& headers, const std::string& name, std::string value) {
  for (auto& [k, v] : headers) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(name, std::move(value));
}

json headersObject(const HttpHeaders& headers) {
  json out = json::object();
  for (const auto& [k, v] : headers) out[k] = v;
  return out;
}

json headersObject(const std::map<std::string, std::string>& headers) {
  json out = json::object();
  for (const auto& [k, v] : headers) out[k] = v;
  return out;
}

// A row's value after substitution, converted by the row's type.
json rowValue(const json& row, const json& context) {
  const json& raw = row.contains("value") ? row["value"] : json(nullptr);
  const std::string text =
      raw.is_string() ? substituteVariables(raw.get<std::string>(), context) : raw.is_null() ? "" : plainText(raw);
  const std::string type = textMember(row, "type");
  if (type == "number") {
    const double n = textToNumber(text);
    if (std::trunc(n) == n && std::fabs(n) < 9e15) return static_cast<int64_t>(n);
    return n;  // NaN and infinities write as null in JSON
  }
  if (type == "boolean") return text == "true";
  return text;
}

bool isRowList(const json& body) { return body.is_array(); }

std::string rowKey(const json& row) { return textMember(row, "key"); }

// Text that is not JSON is kept as a JSON string, so conditions and paths still have a value to
// look at.
json parseBody(const std::string& body) {
  json parsed = json::parse(body, nullptr, false);
  return parsed.is_discarded() ? json(body) : parsed;
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

struct Built {
  std::string method;
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;

  json record() const {
    return {{"url", url},
            {"method", method},
            {"headers", headersObject(headers)},
            {"body", body ? json(*body) : json(nullptr)}};
  }
};

Built buildRequest(ApiWorkflowRun& run, const RunNode& node, const json& config) {
  Built b;
  // The method is uppercased and defaults to GET, and the logged URL is masked.
  b.method = asciiUpper(textMember(config, "method", "GET"));
  b.url = substituteVariables(textMember(config, "url"), run.context);
  run.info(fmt::format("[{}] 请求: {} {}", node.name(), b.method, run.mask.url(b.url)));

  if (config.contains("headers") && config["headers"].is_array()) {
    for (const auto& row : config["headers"]) {
      const std::string key = rowKey(row);
      if (key.empty()) continue;
      setHeader(b.headers, key, substituteVariables(textMember(row, "value"), run.context));
    }
  }
  const std::string bodyType = textMember(config, "bodyType", "json");
  // This check matches only the exact spelling "Content-Type". The form-data branch below instead
  // removes the header in any letter case.
  if (bodyType == "json" &&
      std::none_of(b.headers.begin(), b.headers.end(), [](auto& h) { return h.first == "Content-Type"; }))
    b.headers.emplace_back("Content-Type", "application/json");

  // A GET request keeps its headers, including the JSON Content-Type added above, but it carries
  // no body, and the body template is not even read.
  if (b.method == "GET") return b;
  const json body = config.contains("body") ? config["body"] : json("");
  if (bodyType == "form-data") {
    std::vector<std::pair<std::string, std::string>> fields;
    if (isRowList(body)) {
      for (const auto& row : body) {
        const std::string key = rowKey(row);
        if (!key.empty()) fields.emplace_back(key, plainText(rowValue(row, run.context)));
      }
    }
    std::erase_if(b.headers, [](auto& h) {
      return asciiUpper(h.first) == "CONTENT-TYPE";
    });
    b.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    b.body = formUrlEncode(fields);
  } else if (isRowList(body)) {
    // Members in row order, as the rows were written.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& row : body) {
      const std::string key = rowKey(row);
      // If two rows share a key, the later row's value overwrites the earlier one in place.
      if (!key.empty()) object[key] = rowValue(row, run.context);
    }
    // The replace handler substitutes invalid UTF-8 instead of throwing during dump.
    b.body = object.dump(-1, ' ', false, json::error_handler_t::replace);
  } else {
    b.body = substituteVariables(body.is_string() ? body.get<std::string>() : "", run.context);
  }
  // Only the first 500 UTF-8 characters are masked and logged, and "..." marks a cut.
  const std::string shown = std::string(utf8Head(*b.body, 500));
  run.info(fmt::format("[{}] 解析后的 Body: {}{}", node.name(), run.mask.body(shown),
                       shown.size() < b.body->size() ? "..." : ""));
  return b;
}

class ConditionCheck {
 public:
  ConditionCheck(ApiWorkflowRun& run, const RunNode& node) : run_(run), node_(node) {}

  // A condition that does not parse or fails counts as false and is logged.
  bool holds(const std::string& condition, const json& names, const char* what,
             const json& response) {
    // `names` is the object that the condition's identifiers resolve against, for example
    // {"response": {...}}.
    bool value = false;
    try {
      value = Condition::parse(condition).evaluate(names);
    } catch (const std::exception& e) {
      run_.warn(fmt::format("[{}] {}检查错误: {}", node_.name(), what, e.what()));
    }
    if (!value) statusHint(condition, response);
    return value;
  }

 private:
  // People often test the HTTP status where they mean the job's status in the body.
  void statusHint(const std::string& condition, const json& response) {
    // The hint is given only when the condition mentions response.status and never
    // response.data.status, and when the answer's data is an object that has a status member.
    if (condition.find("response.status") == std::string::npos ||
        condition.find("response.data.status") != std::string::npos)
      return;
    const json* data = getValueByPath(response, "data");
    const json* bodyStatus = data ? getValueByPath(*data, "status") : nullptr;
    const json* httpStatus = getValueByPath(response, "status");
    if (!bodyStatus || !httpStatus || !data->is_object()) return;
    run_.info(fmt::format(
        "[提示] 'response.status' 是 HTTP 状态码 ({})。你是否想检查响应体中的 'response.data.status' "
        "(当前值: \"{}\")?",
        plainText(*httpStatus), plainText(*bodyStatus)));
  }

  ApiWorkflowRun& run_;
  const RunNode& node_;
};

struct Answer {
  int status = 0;
  json data;
  json headers = json::object();
};

json pollResult(ApiWorkflowRun& run, const RunNode& node, const json& polling, const json& body) {
  const std::string path = textMember(polling, "resultPath");
  // With no resultPath, the whole body is the result. A path that is not found logs a warning and
  // also returns the whole body.
  if (path.empty()) return body;
  if (const json* v = getValueByPath(body, path)) return *v;
  run.warn(fmt::format("[{}] ⚠️ 警告: 轮询响应中未找到结果路径 '{}'", node.name(), path));
  constexpr std::string_view kPrefix = "response.";
  // For a path such as "response.output", this looks for "output" in the body and suggests
  // dropping the prefix if it is there.
  if (path.starts_with(kPrefix) && getValueByPath(body, std::string_view(path).substr(kPrefix.size())))
    run.info(fmt::format("[提示] 结果提取路径可能配置错误。您配置了 '{}' (未找到)，但在响应体中找到了 '{}'。"
                         "请尝试去掉 'response.' 前缀。",
                         path, path.substr(kPrefix.size())));
  return body;
}

// Polls until the success condition holds; returns the final answer with the extracted result
// as its data.
Answer poll(ApiWorkflowRun& run, const RunNode& node, const json& config, const Built& first,
            const Answer& firstAnswer) {
  const json& polling = config["polling"];
  const std::string method = asciiUpper(textMember(polling, "method", "GET"));
  // When not configured, the interval is 2000 ms and the timeout 60000 ms.
  const int64_t interval = millis(polling, "interval", 2000);
  const int64_t timeout = millis(polling, "timeout", 60000);
  const std::string success = textMember(polling, "successCondition");
  const std::string failure = textMember(polling, "failureCondition");

  // pollContext is built once from the first answer and never updated, so every polling URL and
  // header is substituted against the create response, not against the latest poll.
  json pollContext = run.context;
  pollContext["response"] = {{"data", firstAnswer.data},
                             {"status", firstAnswer.status},
                             {"headers", firstAnswer.headers}};
  ConditionCheck check(run, node);
  run.info(fmt::format("[{}] 🔄 开始轮询...", node.name()));

  const auto start = std::chrono::steady_clock::now();
  // Each round waits a full interval before it sends, including the first round. The timeout is
  // checked only at the top of each round, so a request that is under way is finished first.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeout)) {
    if (run.cancel().cancelled() || !run.cancel().waitFor(std::chrono::milliseconds(interval)))
      throw CancelledError(kPollCancelled);

    const std::string url = substituteVariables(textMember(polling, "url"), pollContext);
    const auto left = findPlaceholders(url);
    if (!left.empty()) {
      std::string names;
      for (const auto& p : left) names += (names.empty() ? "" : ", ") + p;
      run.warn(fmt::format("[警告] 轮询 URL 中存在未替换的变量: {}。这可能导致请求失败。请检查变量名是否正确 "
                           "(例如: 响应体字段通常在 response.data 下)。",
                           names));
    }
    // Polls start from the first request's headers, and each configured header row is substituted
    // again against pollContext.
    HttpHeaders headers = first.headers;
    if (config.contains("headers") && config["headers"].is_array()) {
      for (const auto& row : config["headers"]) {
        const std::string key = rowKey(row);
        if (!key.empty()) setHeader(headers, key, substituteVariables(textMember(row, "value"), pollContext));
      }
    }
    run.info(fmt::format("[{}] 轮询: {} {}", node.name(), method, run.mask.url(url)));

    native::HttpAnswer answer;
    try {
      // The poll sends no body. A transport error is logged and the loop moves on to the next
      // round until the timeout.
      answer = native::http_request(method, url, headers, std::nullopt, run.cancel());
    } catch (const CancelledError&) {
      throw CancelledError(kPollCancelled);
    } catch (const std::exception& e) {
      run.warn(fmt::format("[{}] 轮询请求错误: {}", node.name(), e.what()));
      continue;
    }
    const json body = parseBody(answer.body);
    const json latest = {{"data", body}, {"status", answer.status}};
    const json names = {{"response", latest}};
    // Success is checked first, so when both conditions hold the poll succeeds. An empty condition
    // is not evaluated at all.
    if (!success.empty() && check.holds(success, names, "成功条件", latest)) {
      run.info(fmt::format("[{}] ✅ 轮询成功!", node.name()));
      return {answer.status, pollResult(run, node, polling, body), headersObject(answer.headers)};
    }
    if (!failure.empty() && check.holds(failure, names, "失败条件", latest)) {
      run.warn(fmt::format("[{}] ❌ 轮询失败: 满足失败条件 '{}'。", node.name(), failure));
      // The flag false leaves the node's error report to the engine, which uses this message.
      throw RunFailure(fmt::format("轮询失败: {} 匹配。", failure), false);
    }
    run.info(fmt::format("[{}] 轮询继续...", node.name()));
  }
  throw RunFailure(fmt::format("[{}] 轮询超时，经过 {}ms", node.name(), timeout), false);
}

bool wantsPolling(const json& config) {
  if (!config.contains("polling") || !config["polling"].is_object()) return false;
  // Only a JSON boolean true enables polling. The string "true" or a missing member leaves it off.
  const json& enabled = config["polling"].value("enabled", json(false));
  return enabled.is_boolean() && enabled.get<bool>();
}

}  // namespace

// An empty field list gives an empty string. Pairs are joined with "&" in list order.
std::string formUrlEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += formEncodeComponent(k);
    out += '=';
    out += formEncodeComponent(v);
  }
  return out;
}

void runRequestNode(ApiWorkflowRun& run, const RunNode& node) {
  const json& config = node.data.contains("config") ? node.data["config"] : json(nullptr);
  // A node with no config object counts as done. It sends nothing and writes no context entry.
  if (!config.is_object()) {
    run.warn(fmt::format("[{}] 未找到请求节点配置", node.name()));
    run.report(node, "success");
    return;
  }
  const Built built = buildRequest(run, node, config);
  run.report(node, "running", {{"request", built.record()}});

  native::HttpAnswer sent;
  try {
    sent = native::http_request(built.method, built.url, built.headers, built.body, run.cancel());
  } catch (const CancelledError&) {
    // A cancel during the main request ends the run with the workflow-cancelled message, not the
    // polling one.
    throw CancelledError(kWorkflowCancelled);
  } catch (const std::exception& e) {
    run.report(node, "error", nullptr, fmt::format("请求执行失败: {}", e.what()));
    // The node's error is already reported above, so `true` keeps the engine from reporting it
    // again.
    throw RunFailure(fmt::format("[{}] 失败: {}", node.name(), e.what()), true);
  }
  run.info(fmt::format("[{}] 状态: {}", node.name(), sent.status));
  Answer answer{sent.status, parseBody(sent.body), headersObject(sent.headers)};

  if (wantsPolling(config)) {
    const json& polling = config["polling"];
    const std::string trigger = textMember(polling, "triggerCondition");
    // With no trigger condition, polling starts on any 2xx answer. A trigger condition instead
    // sees the answer both as `response` and inside a copy of the context.
    bool triggered = isSuccess(answer.status);
    if (!trigger.empty()) {
      const json response = {{"data", answer.data}, {"status", answer.status}, {"headers", answer.headers}};
      json context = run.context;
      context["response"] = response;
      triggered = ConditionCheck(run, node).holds(trigger, {{"response", response}, {"context", context}},
                                                  "触发条件", response);
      run.info(fmt::format("[{}] 轮询触发条件 '{}' 评估为: {}", node.name(), trigger, triggered));
    }
    // The poll's answer replaces the create answer entirely: status, the result extracted through
    // resultPath, and headers.
    if (triggered) answer = poll(run, node, config, built, answer);
  }

  const json record = {{"data", answer.data},
                       {"status", answer.status},
                       {"headers", answer.headers},
                       {"request", built.record()}};
  // The record is stored before the status check, so a failed answer's record is also in the
  // context when the node throws.
  run.context[node.key()] = record;
  // This check also covers a polled answer. A poll that meets its success condition under HTTP 500
  // still fails here.
  if (!isSuccess(answer.status)) {
    run.report(node, "error", record, fmt::format("请求失败，状态码 {}", answer.status));
    throw RunFailure(fmt::format("[{}] 失败: {}", node.name(), answer.status), true);
  }
  run.report(node, "success", record);
}

}  // namespace tavrin
