/*
 * Stands in for a language model by running a mapped API workflow. generateScript looks the
 * workflow up through the injected finder, retrying once with a reload. It builds the workflow's
 * input variables from the mapping with buildInputs, then runs the workflow through
 * executeApiWorkflow with a NodeLogger that reports each node's progress. From the run's data it
 * picks the function's first declared output, then "result", then the raw response or the whole
 * data as JSON text, and it throws when none of these is present. The provider holds only its
 * mapping, finder and aspect ratio, all set at construction.
 */
#include "core/api_workflow/api_designer_provider.h"

#include <fmt/format.h>

#include <map>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/scheduler.h"
#include "core/api_workflow/api_workflow_engine.h"
#include "core/api_workflow/api_workflow_run.h"
#include "core/api_workflow/api_workflow_store.h"
#include "core/api_workflow/function_catalogue.h"
#include "core/api_workflow/substitute.h"
#include "core/base/utf8.h"

namespace tavrin {

namespace {

// Keeps the first `max` units of text as utf8Head measures them and appends "..." only when
// something was dropped, so a text within the limit comes back unchanged.
std::string cut(const std::string& text, size_t max) {
  const std::string head(utf8Head(text, max));
  return head.size() < text.size() ? head + "..." : head;
}

// Loose truth of a result value: null, false, 0, "" count as nothing.
bool present(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  // Arrays and objects reach this line and count as present even when empty, so an empty list or
  // {} from the workflow is accepted as an answer.
  return true;
}

// Strings come back as their bare content without quotes; every other value goes through jsonText.
std::string asText(const json& v) { return v.is_string() ? v.get<std::string>() : jsonText(v); }

// What the log may show of the inputs: pictures cut short.
json shownInputs(const json& inputs) {
  json shown = json::object();
  // Only strings longer than 100 bytes are shortened, down to 50 units plus "...", so a data URL
  // image does not flood the log; other values are shown as they are.
  for (auto& [k, v] : inputs.items())
    shown[k] = v.is_string() && v.get_ref<const std::string&>().size() > 100 ? json(cut(v.get<std::string>(), 50)) : v;
  return shown;
}

// Logs each node's progress in the developer console; the engine has masked the records.
class NodeLogger {
 public:
  // Builds the id → (label, type) table once from the workflow's nodes. Nodes without a string id
  // are skipped, a missing or empty label falls back to the id, and a missing type becomes empty.
  explicit NodeLogger(const json& nodes) {
    if (!nodes.is_array()) return;
    for (const auto& n : nodes) {
      if (!n.is_object() || !n.contains("id") || !n["id"].is_string()) continue;
      const json* label = getValueByPath(n, "data.label");
      const json* type = getValueByPath(n, "type");
      const std::string id = n["id"].get<std::string>();
      labels_[id] = {label && label->is_string() && !label->get_ref<const std::string&>().empty()
                         ? label->get<std::string>()
                         : id,
                     type && type->is_string() ? type->get<std::string>() : ""};
    }
  }

  // The engine calls this with a node id, a state, the node's result and its error text. "running"
  // and "success" get their own lines and any other state is logged as a failure. A running node
  // whose result carries a "request" member is logged as a request being sent rather than as a
  // start.
  void operator()(const std::string& id, const std::string& state, const json& result,
                  const std::string& error) const {
    auto it = labels_.find(id);
    const std::string label = it == labels_.end() ? id : it->second.first;
    // Only nodes of type "request" get the request and response attached to a failure line; ids
    // missing from the table never do.
    const bool isRequest = it != labels_.end() && it->second.second == "request";
    const json request = result.is_object() ? result.value("request", json()) : json();
    if (state == "running" && request.is_null()) {
      log::info(fmt::format("▶️ [节点开始] {} ({})", label, id));
    } else if (state == "running") {
      log::info(fmt::format("⚡ [请求发送中] {}: {} {} headers={} body={}", label,
                            request.value("method", ""), request.value("url", ""),
                            jsonText(request.value("headers", json::object())),
                            cut(plainText(request.value("body", json())), 500)));
    } else if (state == "success") {
      const json status = result.is_object() ? result.value("status", json()) : json();
      // When the result has a "data" member only that is shown; otherwise the whole result is
      // shown.
      const json data = result.is_object() && result.contains("data") ? result["data"] : result;
      log::info(fmt::format("✅ [节点完成] {}: status={} data={}", label, plainText(status),
                            cut(jsonText(data), 500)));
    } else {
      std::string line = fmt::format("❌ [节点失败] {}: {}", label, error);
      if (isRequest && result.is_object())
        line += fmt::format(" request={} response={}", cut(jsonText(request), 500),
                            cut(jsonText(json{{"status", result.value("status", json())},
                                              {"data", result.value("data", json())}}),
                                500));
      log::error(line);
    }
  }

 private:
  std::map<std::string, std::pair<std::string, std::string>> labels_;  // id → label, type
};

}  // namespace

// Each call hands the lookup to the loop through invokeOnLoop and waits for it, so the store is
// read and reloaded only on the loop. The loop and store are captured by reference and must
// outlive the finder. The item is returned as a copy, so the caller keeps it even after the store
// changes.
WorkflowFinder workflowFinderOnLoop(Scheduler& loop, ApiWorkflowStore& store) {
  return [&loop, &store](const std::string& apiId, bool reload) -> std::optional<ApiWorkflowItem> {
    auto find = [&store, apiId, reload]() -> std::optional<ApiWorkflowItem> {
      if (reload) store.loadWorkflows();
      const ApiWorkflowItem* item = store.getWorkflowById(apiId);
      return item ? std::optional<ApiWorkflowItem>(*item) : std::nullopt;
    };
    return invokeOnLoop(loop, find);
  };
}

// Matching is exact: any string other than "16:9" or "1:1", such as "4:3" or an empty string,
// yields the portrait {720, 1280}.
std::pair<int, int> projectSizeForRatio(const std::string& aspectRatio) {
  if (aspectRatio == "16:9") return {1280, 720};
  if (aspectRatio == "1:1") return {1024, 1024};
  return {720, 1280};  // "9:16" and anything else
}

// An empty ratio is stored as "9:16", so neither aspect_ratio inputs nor the project size ever see
// an empty string.
ApiDesignerProvider::ApiDesignerProvider(ApiMapping mapping, WorkflowFinder findWorkflow,
                                         std::string projectAspectRatio)
    : mapping_(std::move(mapping)),
      findWorkflow_(std::move(findWorkflow)),
      aspectRatio_(projectAspectRatio.empty() ? "9:16" : std::move(projectAspectRatio)) {}

// First resolves the description and the request, then walks the mapping and sets one workflow
// variable per system parameter. By default the description is the original content (empty when
// there is none) and the request is the prompt.
json ApiDesignerProvider::buildInputs(const std::string& prompt, const std::vector<std::string>& images,
                                      const std::optional<std::string>& originalContent) const {
  std::string description = originalContent.value_or("");
  std::string request = prompt;
  if (originalContent) {
    const std::string& text = *originalContent;
    // A context record is tried only when the content starts with '{' after leading whitespace.
    // The parse does not throw, so malformed JSON gives a discarded value and the content stays a
    // plain description.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '{') {
      const json record = json::parse(text, nullptr, false);
      // Only `_is_context` equal to true replaces both values; a non-string description or
      // userRequest then becomes an empty string, even though the prompt was the default request.
      // For example, {"_is_context": true, "description": "一只猫", "userRequest": "换成狗"} gives
      // description 一只猫 and request 换成狗.
      if (record.is_object() && record.value("_is_context", json(false)) == json(true)) {
        const json d = record.value("description", json());
        const json r = record.value("userRequest", json());
        description = d.is_string() ? d.get<std::string>() : "";
        request = r.is_string() ? r.get<std::string>() : "";
        log::info(fmt::format("   - 📦 [Context Data] Parsed Description ({} chars) & Request ({} chars)",
                              utf8Length(description), utf8Length(request)));
      }
    }
  }

  const auto [width, height] = projectSizeForRatio(aspectRatio_);
  json inputs = json::object();
  // Iteration follows the map's key order. Parameters mapped to "ignore" are skipped silently, and
  // unknown names are skipped with a warning; in both cases no value is set for that workflow
  // variable.
  for (const auto& [parameter, variable] : mapping_.variableMap) {
    if (variable == ApiMapping::kIgnore) continue;
    json value;
    std::string shown;
    if (parameter == "script") {
      // script prefers the description, such as a chapter passed as original content, and falls
      // back to the request, which is the prompt when no content was given.
      value = !description.empty() ? description : request;
    } else if (parameter == "prompt") {
      value = prompt;
      // The prompt is logged only by its length; a non-empty `shown` replaces the default 200-unit
      // preview.
      shown = fmt::format("[{} 字符]", utf8Length(prompt));
    } else if (parameter == "user_request") {
      value = request;
    } else if (parameter == "original_description") {
      value = description;
    } else if (parameter == "image" && !images.empty()) {
      value = images.front();
      shown = cut(images.front(), 50);
    } else if (parameter == "aspect_ratio") {
      value = aspectRatio_;
    } else if (parameter == "project_width") {
      // Width and height go in as JSON numbers, e.g. "16:9" gives 1280 and 720.
      value = width;
    } else if (parameter == "project_height") {
      value = height;
    } else {
      log::warn(fmt::format("   - 警告: 系统变量 [{}] 未定义值", parameter));
      continue;
    }
    // When two parameters map to the same variable, the one later in key order overwrites the
    // earlier.
    inputs[variable] = value;
    log::info(fmt::format("   - 映射: 系统变量 [{}] -> API变量 [{}]: {}", parameter, variable,
                          shown.empty() ? cut(plainText(value), 200) : shown));
  }
  return inputs;
}

std::string ApiDesignerProvider::generateScript(const std::string& prompt, const std::string& /*model*/,
                                                const CancelToken& signal,
                                                const std::vector<std::string>& images,
                                                const std::optional<std::string>& originalContent) const {
  const std::string& apiId = mapping_.apiId;
  log::info(fmt::format("⚡ [API Designer] 接管系统功能: {}", mapping_.functionId));
  log::info(fmt::format("🔍 [配置检查] API ID: {}", apiId));

  // The first lookup uses the collection as it stands. Only when it finds nothing is the store
  // reloaded and asked again, so a successful call costs one lookup.
  std::optional<ApiWorkflowItem> workflow = findWorkflow_(apiId, false);
  if (!workflow) {
    log::warn(fmt::format("⚠️ [警告] 初始查找未找到工作流: {}，尝试重新加载存储...", apiId));
    workflow = findWorkflow_(apiId, true);
  }
  if (!workflow) throw Error("Mapped API Workflow not found: " + apiId);
  log::info(fmt::format("✅ [配置检查] 找到工作流: {}", workflow->name));

  const json inputs = buildInputs(prompt, images, originalContent);
  log::info("🚀 [执行准备] 最终传入工作流的输入: " + jsonText(shownInputs(inputs)));

  // Nodes or edges that are not arrays are replaced by empty arrays, and the logger is built from
  // the same nodes the engine runs.
  const json nodes = workflow->nodes.is_array() ? workflow->nodes : json::array();
  const json edges = workflow->edges.is_array() ? workflow->edges : json::array();
  const NodeLogger logger(nodes);
  // The logger is passed by reference and lives on this frame until the run returns.
  const ApiRunResult run = executeApiWorkflow(nodes, edges, inputs, std::ref(logger), signal);
  if (!run.success) {
    const std::string error = run.error.empty() ? "Workflow execution failed" : run.error;
    log::error("❌ [执行失败] 工作流执行出错: " + error);
    // Whether the failure was a cancellation is decided from the error text alone; a cancelled run
    // reaches the caller as CancelledError, anything else as Error.
    if (isCancellationMessage(error)) throw CancelledError(error);
    throw Error(error);
  }

  const FunctionDefinition* function = findFunction(mapping_.functionId);
  // The expected output name is the function's first declared output, or "storyboard_list" when
  // the function is unknown or declares no outputs.
  const std::string expected =
      function && !function->outputs.empty() ? function->outputs.front().name : "storyboard_list";
  json value = run.data.value(expected, json());
  // The "result" fallback is used when the expected value is absent by the loose rule in present.
  // An expected value of "" or 0 is therefore also replaced, provided "result" is present.
  if (!present(value) && present(run.data.value("result", json()))) {
    value = run.data["result"];
    log::warn(fmt::format("⚠️ [输出提取] 未找到 '{}'，使用 'result' 作为回退", expected));
  }
  // With nothing picked, a present raw response wins. Otherwise the data is returned as JSON text
  // only when it is a non-empty object; in every other case the call throws.
  if (!present(value)) {
    std::string names;
    // The available names are gathered only for the warning, comma separated.
    for (auto& [k, v] : run.data.items()) names += (names.empty() ? "" : ", ") + k;
    log::warn(fmt::format("⚠️ [输出提取] 未找到预期输出变量 '{}'，可用的输出: [{}]", expected, names));
    if (present(run.rawResponse)) return asText(run.rawResponse);
    if (run.data.is_object() && !run.data.empty()) return jsonText(run.data);
    throw Error(fmt::format("Workflow did not return expected output '{}'", expected));
  }
  log::info(fmt::format("📤 [最终输出] 成功提取 '{}'", expected));
  return asText(value);
}

}  // namespace tavrin
