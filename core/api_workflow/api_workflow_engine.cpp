/*
 * Runs one API workflow from start to end on the calling thread. executeApiWorkflow turns the
 * nodes into RunNode values, registers every string secret value with the run's mask, fills the
 * run context from the first input node, and then has Planner put each node after the nodes that
 * feed it. It runs each node through runNode, collects the mappings of the first output node, and
 * returns them. Value, request and output nodes write entries into run.context, and later nodes
 * read those entries. Any exception ends the run and becomes a failed ApiRunResult whose error
 * text is masked.
 */
#include "core/api_workflow/api_workflow_engine.h"

#include <fmt/format.h>

#include <map>

#include "core/base/error.h"
#include "core/net/log_mask.h"
#include "core/api_workflow/api_workflow.h"
#include "core/api_workflow/api_workflow_request.h"
#include "core/api_workflow/api_workflow_run.h"
#include "core/api_workflow/substitute.h"
#include "core/base/json_fields.h"
#include "core/base/utf8.h"

namespace tavrin {

namespace {



// A value that is not an array gives no nodes, and entries that are not objects are skipped. A
// non-string id is converted through plainText. `data` stays null unless it is an object, so the
// label then comes out as textMember of null.
std::vector<RunNode> readNodes(const json& nodes) {
  std::vector<RunNode> out;
  if (!nodes.is_array()) return out;
  for (const auto& n : nodes) {
    if (!n.is_object()) continue;
    RunNode node;
    node.id = n.contains("id") && !n["id"].is_string() ? plainText(n["id"]) : textMember(n, "id");
    node.type = textMember(n, "type");
    if (n.contains("data") && n["data"].is_object()) node.data = n["data"];
    node.label = textMember(node.data, "label");
    out.push_back(std::move(node));
  }
  return out;
}

// Depth first over incoming edges: every node after the nodes that feed it. A node finished or
// on the current path is not entered again, so a cycle is cut where it closes.
class Planner {
 public:
  // If two nodes share an id, the index keeps the first one. An edge whose source or target is not
  // in the index is dropped without notice.
  Planner(const std::vector<RunNode>& nodes, const json& edges) : nodes_(nodes) {
    for (size_t i = 0; i < nodes.size(); ++i) index_.emplace(nodes[i].id, i);  // first wins
    if (!edges.is_array()) return;
    for (const auto& e : edges) {
      auto source = index_.find(textMember(e, "source"));
      auto target = index_.find(textMember(e, "target"));
      if (source != index_.end() && target != index_.end())
        feeders_[target->second].push_back(source->second);
    }
  }

  // Roots are tried in node-list order, so nodes that no edge links keep their list order. A node
  // that was already placed as a feeder is skipped when the loop reaches it.
  std::vector<size_t> order() {
    state_.assign(nodes_.size(), State::fresh);
    for (size_t i = 0; i < nodes_.size(); ++i) visit(i);
    return std::move(order_);
  }

 private:
  enum class State { fresh, onPath, done };
  void visit(size_t i) {
    // A feeder that is onPath closes a cycle and is skipped. For nodes [r2, r1] with edges r2→r1
    // and r1→r2, visit(r2) enters r1, r1's feeder r2 is onPath, so r1 is placed first and then r2.
    if (state_[i] != State::fresh) return;
    state_[i] = State::onPath;
    for (size_t feeder : feeders_[i]) visit(feeder);
    state_[i] = State::done;
    order_.push_back(i);
  }

  const std::vector<RunNode>& nodes_;
  std::map<std::string, size_t> index_;
  // Keyed by target index. Each list holds source indices in edge order, and that order decides
  // which feeder runs first.
  std::map<size_t, std::vector<size_t>> feeders_;
  std::vector<State> state_;
  std::vector<size_t> order_;
};

// An input passed under a declared variable name wins. Inputs that no variable declares are
// ignored. A null or empty-string defaultValue counts as absent and only logs a warning, so the
// name gets no context entry.
void takeInputs(ApiWorkflowRun& run, const RunNode& inputNode, const json& inputs) {
  const json& variables = inputNode.data.contains("variables") ? inputNode.data["variables"] : json();
  if (!variables.is_array()) return;
  for (const auto& v : variables) {
    const std::string name = textMember(v, "name");
    if (name.empty()) continue;
    if (inputs.is_object() && inputs.contains(name)) {
      run.context[name] = inputs[name];
      continue;
    }
    const json def = v.is_object() && v.contains("defaultValue") ? v["defaultValue"] : json();
    if (!def.is_null() && !(def.is_string() && def.get_ref<const std::string&>().empty())) {
      run.context[name] = def;  // as written: placeholders in defaults are not evaluated
      // A default under a credential's name is a credential.
      const std::string shown = maskHeaderValue(name, plainText(def));
      // The logged default is masked first and then cut to 200 UTF-8 characters without splitting
      // one. "..." is added only when the cut removed something.
      const std::string cut = std::string(utf8Head(shown, 200));
      run.info(fmt::format("使用默认值 {}: {}{}", name, cut, cut.size() < shown.size() ? "..." : ""));
    } else {
      run.warn(fmt::format("警告: 变量 {} 没有传入值，也没有默认值", name));
    }
  }
}

// Linear search that returns the first node with the id, which matches the first-wins rule of
// Planner's index.
const RunNode* findNode(const std::vector<RunNode>& nodes, const std::string& id) {
  for (const auto& n : nodes)
    if (n.id == id) return &n;
  return nullptr;
}

// What an output node reads: the body of a feeding request node, the entry of any other.
json outputSource(const ApiWorkflowRun& run, const std::vector<RunNode>& nodes, const json& edges,
                  const RunNode& output) {
  // Only the first edge that targets the output node counts. A missing source node, or a source
  // with no context entry yet, gives null rather than trying another edge.
  if (!edges.is_array()) return nullptr;
  for (const auto& e : edges) {
    if (textMember(e, "target") != output.id) continue;
    const RunNode* source = findNode(nodes, textMember(e, "source"));
    if (!source) return nullptr;
    auto entry = run.context.find(source->key());
    if (entry == run.context.end()) return nullptr;
    if (source->type == "request") return entry->is_object() && entry->contains("data") ? (*entry)["data"] : json();
    return *entry;
  }
  return nullptr;
}

struct Mapping {
  std::string name;
  std::string path;
};

// A mapping whose name or path is empty is dropped, both here and when the result is collected.
std::vector<Mapping> mappingsOf(const RunNode& output) {
  std::vector<Mapping> out;
  if (!output.data.contains("mappings") || !output.data["mappings"].is_array()) return out;
  for (const auto& m : output.data["mappings"]) {
    Mapping mapping{textMember(m, "name"), textMember(m, "path")};
    if (!mapping.name.empty() && !mapping.path.empty()) out.push_back(std::move(mapping));
  }
  return out;
}

void runOutputNode(ApiWorkflowRun& run, const std::vector<RunNode>& nodes, const json& edges,
                   const RunNode& node) {
  const json source = outputSource(run, nodes, edges, node);
  for (const auto& m : mappingsOf(node)) {
    const json* value = getValueByPath(source, m.path);
    if (value)
      run.context[m.name] = *value;
    else
      run.context.erase(m.name);
    run.info(fmt::format("已映射 {} -> {}: {}...", m.path, m.name,
                         std::string(utf8Head(value ? jsonText(*value) : "undefined", 50))));
  }
  run.report(node, "success", source);
}

// An input node reports the whole context as its result. Types that are not handled report success
// and do nothing else.
void runNode(ApiWorkflowRun& run, const std::vector<RunNode>& nodes, const json& edges,
             const RunNode& node) {
  if (node.type == "input") {
    run.report(node, "success", run.context);
  } else if (isValueNodeType(node.type)) {
    const json value = node.data.contains("value") ? node.data["value"] : json();
    run.context[node.key()] = value;
    // A secret's value never travels in a report.
    run.report(node, "success", node.type == "secret" ? json() : value);
  } else if (node.type == "request") {
    runRequestNode(run, node);
  } else if (node.type == "output") {
    runOutputNode(run, nodes, edges, node);
  } else {
    run.report(node, "success");
  }
}

}  // namespace

// `data` and `rawResponse` are written only on success, and `error` only on failure.
void to_json(json& j, const ApiRunResult& r) {
  j = {{"success", r.success}, {"logs", r.logs}};
  if (r.success) {
    j["data"] = r.data;
    j["rawResponse"] = r.rawResponse;
  } else {
    j["error"] = r.error;
  }
}

ApiRunResult executeApiWorkflow(const json& nodesJson, const json& edges, const json& inputs,
                                const NodeStatusCallback& onStatus, const CancelToken& cancel) {
  ApiWorkflowRun run(onStatus, cancel);
  ApiRunResult result;
  try {
    // With a token that is already cancelled, the run stops before any node is read or any request
    // is sent.
    if (cancel.cancelled()) throw CancelledError(kWorkflowCancelled);
    // Secrets are registered before any node runs, so every later log line and error text can be
    // masked against them.
    const std::vector<RunNode> nodes = readNodes(nodesJson);
    for (const auto& n : nodes)
      if (n.type == "secret" && n.data.contains("value") && n.data["value"].is_string())
        run.mask.addSecret(n.data["value"].get<std::string>());

    const RunNode* inputNode = nullptr;
    // Only the first input node is used for inputs. Any other input node still runs later and just
    // reports the context.
    for (const auto& n : nodes)
      if (!inputNode && n.type == "input") inputNode = &n;
    if (!inputNode) throw Error("缺少输入节点配置");
    takeInputs(run, *inputNode, inputs);

    const std::vector<size_t> order = Planner(nodes, edges).order();
    std::string shown;
    for (size_t i : order) shown += (shown.empty() ? "" : " -> ") + nodes[i].name();
    run.info("执行顺序: " + shown);

    for (size_t i : order) {
      const RunNode& node = nodes[i];
      // Cancellation is checked between nodes. A node that is already running ends only when its
      // own waits or requests see the token.
      if (cancel.cancelled()) throw CancelledError(kWorkflowCancelled);
      run.report(node, "running");
      try {
        runNode(run, nodes, edges, node);
      } catch (const RunFailure& f) {
        // `reported` is true when the request code already sent this node's error report with its
        // record, so a second report is avoided. A cancellation leaves the node with no error
        // report at all.
        if (!f.reported) run.report(node, "error", nullptr, f.what());
        throw;
      } catch (const CancelledError&) {
        throw;
      } catch (const std::exception& e) {
        run.report(node, "error", nullptr, e.what());
        throw;
      }
    }

    // Only the first output node feeds the result. Names with no context entry, such as unresolved
    // paths, are left out of `data`.
    for (const auto& n : nodes) {
      if (n.type != "output") continue;
      for (const auto& m : mappingsOf(n)) {
        auto it = run.context.find(m.name);
        if (it != run.context.end()) result.data[m.name] = *it;
      }
      result.rawResponse = outputSource(run, nodes, edges, n);
      break;
    }
    run.info("工作流执行成功完成");
    result.success = true;
  } catch (const std::exception& e) {
    run.warn(fmt::format("错误: {}", e.what()));
    // Resetting drops any data collected before the failure, so a failed result carries only the
    // masked error and the logs.
    result = ApiRunResult{};
    result.error = run.mask.text(e.what());
  }
  // Logs are returned on success and on failure, and the last line of a failed run is the "错误: "
  // warning.
  result.logs = std::move(run.logs);
  return result;
}

}  // namespace tavrin
