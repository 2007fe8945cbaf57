/*
 * Runs a clip through a user-designed API workflow and works out a frame count that a workflow may
 * declare as a formula. runApiWorkflowVideo finds the mapped workflow, reloading the store once if
 * needed. It builds the workflow's inputs from the request through the mapping's variable map,
 * uploads the first and last frames when their URL variables are mapped, executes the workflow,
 * and reads the clip and an optional cover from its output. FrameCountFormula is a small
 * recursive-descent evaluator that customFrameCount feeds after stripping the {{ }} braces; its
 * result is rounded half up and rejected when it is not finite, negative or huge.
 */
#include "core/pipeline/video_api_route.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string_view>

#include "core/api_workflow/api_designer_provider.h"
#include "core/api_workflow/api_workflow_engine.h"
#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/pipeline/video_request.h"

namespace tavrin {

namespace {

// --- The frame count formula -----------------------------------------------------------------

// A recursive-descent reader of sums of products of signed numbers, names and bracketed sums.
class FrameCountFormula {
 public:
  // Only a view of the text is kept, so the text must outlive the reader; at_ starts at 0 and each
  // reading step advances it.
  FrameCountFormula(std::string_view text, double duration, double fps) : text_(text), duration_(duration), fps_(fps) {}

  // Evaluates the whole text once. A parse that stops before the end, such as "duration fps"
  // stopping after "duration", counts as unreadable, as does any Unreadable thrown deeper.
  // Division by zero is not caught here: it yields an infinity that customFrameCount then rejects.
  std::optional<double> value() {
    try {
      const double v = sum(0);
      skipSpace();
      if (at_ != text_.size()) return std::nullopt;
      return v;
    } catch (const Unreadable&) {
      return std::nullopt;
    }
  }

 private:
  // Thrown to unwind the whole descent at the first unreadable token; value() turns it into
  // nothing.
  struct Unreadable {};
  // Bounds nesting so that deep brackets or long runs of unary signs cannot recurse without limit:
  // 20 bracket levels still read, 40 do not.
  static constexpr int kMaxDepth = 32;
  static constexpr std::string_view kTimes = "\xC3\x97";   // ×
  static constexpr std::string_view kDivide = "\xC3\xB7";  // ÷

  // Left-associative: "10-2-3" is (10-2)-3 = 5, because each product is folded into v in turn.
  double sum(int depth) {
    double v = product(depth);
    for (;;) {
      if (take("+")) v += product(depth);
      else if (take("-")) v -= product(depth);
      else return v;
    }
  }

  // The same left fold one level down, so "*" and "/" bind tighter than "+" and "-": "1+2*3" gives
  // 7.
  double product(int depth) {
    double v = signedValue(depth);
    for (;;) {
      if (take("*") || take(kTimes)) v *= signedValue(depth);
      else if (take("/") || take(kDivide)) v /= signedValue(depth);
      else return v;
    }
  }

  // Each unary sign counts as one nesting level. "--duration" is -(-5) = 5, while "-duration"
  // gives -5, which customFrameCount later refuses as negative.
  double signedValue(int depth) {
    if (depth > kMaxDepth) throw Unreadable{};
    if (take("-")) return -signedValue(depth + 1);
    if (take("+")) return signedValue(depth + 1);
    return primary(depth);
  }

  // A bracket opens a fresh sum one level deeper and must be closed by ")". Otherwise the token
  // must start with a digit or "." to be a number, or be one of the two names. An empty word, as
  // from "{{}}", is unreadable.
  double primary(int depth) {
    if (take("(")) {
      const double v = sum(depth + 1);
      if (!take(")")) throw Unreadable{};
      return v;
    }
    skipSpace();
    if (at_ < text_.size() && (isDigit(text_[at_]) || text_[at_] == '.')) return number();
    const std::string_view name = word();
    if (name == "duration") return duration_;
    if (name == "fps") return fps_;
    throw Unreadable{};
  }

  // Reads digits with at most one decimal point and no exponent, so "1e3" reads as 1 and leaves
  // "e3" over, which value() rejects.
  double number() {
    const size_t start = at_;
    while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
    }
    double v = 0;
    const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, v);
    // from_chars must consume exactly the scanned span; anything else means the span is not a
    // number.
    if (error != std::errc() || end != text_.data() + at_) throw Unreadable{};
    return v;
  }

  // A name runs over letters, digits and underscores, so "durationfps" is one unknown name, not
  // two.
  std::string_view word() {
    const size_t start = at_;
    while (at_ < text_.size() && (isLetter(text_[at_]) || isDigit(text_[at_]) || text_[at_] == '_')) ++at_;
    return text_.substr(start, at_ - start);
  }

  // Skips space before matching, so every operator and bracket may be surrounded by spaces.
  // Multi-byte tokens such as kTimes match as whole byte sequences. at_ never exceeds the text
  // size, so substr cannot throw.
  bool take(std::string_view token) {
    skipSpace();
    if (text_.substr(at_, token.size()) != token) return false;
    at_ += token.size();
    return true;
  }

  void skipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  std::string_view text_;
  size_t at_ = 0;
  double duration_;
  double fps_;
};

// Removes every "{{" and "}}" anywhere in the text, so "{{duration*fps}} + 1" becomes
// "duration*fps + 1" and is read as one expression.
std::string withoutFormulaBraces(std::string text) {
  for (const std::string_view brace : {"{{", "}}"}) {
    for (size_t at = text.find(brace); at != std::string::npos; at = text.find(brace, at)) text.erase(at, brace.size());
  }
  return text;
}

// --- The route -------------------------------------------------------------------------------

constexpr double kApiDefaultDuration = 5;
// Used when the request gives no duration above zero, or no frame rate above zero.
constexpr double kApiDefaultFps = 24;

// Whole values are sent as integers, so a workflow sees "4" rather than "4.0". The 9e15 bound
// keeps the value below 2^53, where a double still holds every integer exactly, so the int64 cast
// cannot overflow.
json workflowNumber(double value) {
  if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 9e15) return static_cast<int64_t>(value);
  return value;
}

// floor(v + 0.5): 2.5 gives 3, 95.6 gives 96, 95.4 gives 95.
int64_t roundFramesHalfUp(double value) { return static_cast<int64_t>(std::floor(value + 0.5)); }

// onStep is optional; without it the progress text is dropped.
void apiRouteStep(const VideoRouteContext& job, const std::string& text) {
  if (job.onStep) job.onStep(text);
}

// The mapped variable of a system parameter, or nothing when it is not mapped.
std::optional<std::string> mappedVideoVariable(const ApiMapping& mapping, const std::string& parameter) {
  // An empty target and the ignore marker both mean the system parameter is not passed.
  auto it = mapping.variableMap.find(parameter);
  if (it == mapping.variableMap.end() || it->second.empty() || it->second == ApiMapping::kIgnore) return std::nullopt;
  return it->second;
}

// The default value of a variable the workflow's input node declares, or null.
json declaredInputDefault(const ApiWorkflowItem& workflow, const std::string& name) {
  // Only the first node of type "input" is read. If that node has no variables array, the search
  // ends with null. A declared variable without defaultValue also gives null.
  if (!workflow.nodes.is_array()) return nullptr;
  for (const auto& node : workflow.nodes) {
    if (!node.is_object() || textMember(node, "type") != "input") continue;
    const json data = node.contains("data") && node["data"].is_object() ? node["data"] : json::object();
    const json variables = data.contains("variables") ? data["variables"] : json();
    if (!variables.is_array()) return nullptr;
    for (const auto& v : variables)
      if (v.is_object() && textMember(v, "name") == name) return v.contains("defaultValue") ? v["defaultValue"] : json();
    return nullptr;  // the first input node is the one a run reads
  }
  return nullptr;
}

ApiWorkflowItem findVideoWorkflow(const ApiMapping& mapping, const VideoRouteContext& job) {
  // A folder item counts as not found, the same as a missing one.
  auto usable = [](const std::optional<ApiWorkflowItem>& w) { return w && !w->isFolder(); };
  std::optional<ApiWorkflowItem> workflow;
  // Looks in the store as it is first. Only a missing or folder result triggers a second lookup
  // with reload set. Without a finder, no lookup happens and the error below is thrown.
  if (job.services.findApiWorkflow) workflow = job.services.findApiWorkflow(mapping.apiId, false);
  if (!usable(workflow) && job.services.findApiWorkflow) {
    log::info("[VideoGen] API workflow not found in current store, reloading...");
    workflow = job.services.findApiWorkflow(mapping.apiId, true);
  }
  if (!usable(workflow)) throw Error("未找到 ID 为 " + mapping.apiId + " 的 API 工作流定义");
  return *workflow;
}

std::string uploadWorkflowFrame(const VideoRouteContext& job, const std::string& png, const char* name, const char* failure,
                        const CancelToken& cancel) {
  // Cancellation passes through unchanged so the caller can tell it from a failure. Any other
  // upload error is logged with its detail and replaced by an Error carrying only the fixed
  // failure text, which is what the job reports.
  try {
    return job.services.imageHost.uploadImage(ImageFile{name, "image/png", png}, cancel);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    log::error(fmt::format("[VideoGen] {}: {}", failure, e.what()));
    throw Error(failure);
  }
}

json videoWorkflowInputs(const ApiMapping& mapping, const ApiWorkflowItem& workflow, const VideoRequest& request,
                    const VideoRouteContext& job, const CancelToken& cancel) {
  // Request values at or below zero fall back to the defaults; for example, duration 0 with no
  // frame rate gives 5 and 24.
  const double duration = request.duration > 0 ? request.duration : kApiDefaultDuration;
  const double fps = request.fps && *request.fps > 0 ? *request.fps : kApiDefaultFps;
  // No project, or a project with an empty ratio, falls back to "9:16"; the tests expect 720×1280
  // for it.
  const std::string ratio =
      job.setup.project && !job.setup.project->aspectRatio.empty() ? job.setup.project->aspectRatio : "9:16";
  const auto [width, height] = projectSizeForRatio(ratio);
  const bool hasBack = request.backPng && !request.backPng->empty();

  json inputs = json::object();
  // value is a callable, evaluated only when the parameter is mapped, so unmapped frames are never
  // base64-encoded. Strings longer than 200 characters, such as encoded images, are logged as
  // their length instead of their content.
  auto set = [&](const char* parameter, auto&& value) {
    if (auto variable = mappedVideoVariable(mapping, parameter)) {
      json v = value();
      const std::string shown = v.is_string() && v.get_ref<const std::string&>().size() > 200
                                    ? fmt::format("[{} 字符]", v.get_ref<const std::string&>().size())
                                    : v.dump();
      log::info(fmt::format("[VideoGen]   - 映射: [{}] -> [{}]: {}", parameter, *variable, shown));
      inputs[*variable] = std::move(v);
    }
  };
  set("prompt", [&] { return json(request.text); });
  set("duration", [&] { return workflowNumber(duration); });
  set("fps", [&] { return workflowNumber(fps); });
  // Absent optional values and frames are skipped outright, so their workflow variables keep
  // whatever the workflow itself substitutes.
  if (request.seed) set("seed", [&] { return json(*request.seed); });
  if (!request.frontPng.empty()) set("first_frame_image", [&] { return json(base64Encode(request.frontPng)); });
  if (hasBack) set("last_frame_image", [&] { return json(base64Encode(*request.backPng)); });
  set("project_width", [&] { return json(width); });
  set("project_height", [&] { return json(height); });
  set("aspect_ratio", [&] { return json(ratio); });

  // A mapped frame_count always wins: it takes the request's own count, or else duration × fps
  // rounded half up (4 s at 24 fps gives 96). Only when frame_count is unmapped is the workflow's
  // declared default consulted, and only a string containing "{{" is treated as a formula; "32" is
  // left for the workflow to apply.
  if (mappedVideoVariable(mapping, "frame_count")) {
    set("frame_count", [&] { return json(request.frameCount ? *request.frameCount : roundFramesHalfUp(duration * fps)); });
  } else if (const json formula = declaredInputDefault(workflow, "frame_count");
             formula.is_string() && formula.get_ref<const std::string&>().find("{{") != std::string::npos) {
    const std::string text = formula.get<std::string>();
    if (auto frames = customFrameCount(text, duration, fps)) {
      log::info(fmt::format("[VideoGen] Calculated custom frame count: {}", *frames));
      // Stored under the literal name frame_count, the workflow variable that declared the
      // formula. On failure nothing is stored and the workflow falls back to its own default.
      inputs["frame_count"] = *frames;
    } else {
      log::warn("[VideoGen] Failed to evaluate custom frame count formula: " + text);
    }
  }

  // Uploads happen only when a URL variable is mapped and its frame exists, so a request without
  // an end frame never uploads one. An upload error propagates and stops the job before the
  // workflow runs.
  if (!request.frontPng.empty() && mappedVideoVariable(mapping, "first_frame_url")) {
    apiRouteStep(job, "正在上传首帧图片...");
    const std::string url = uploadWorkflowFrame(job, request.frontPng, "first_frame.png", "Failed to upload first frame image", cancel);
    set("first_frame_url", [&] { return json(url); });
  }
  if (hasBack && mappedVideoVariable(mapping, "last_frame_url")) {
    apiRouteStep(job, "正在上传尾帧图片...");
    const std::string url = uploadWorkflowFrame(job, *request.backPng, "last_frame.png", "Failed to upload last frame image", cancel);
    set("last_frame_url", [&] { return json(url); });
  }
  return inputs;
}

// The first of the output's members that holds a non-empty text, trimmed.
std::optional<std::string> workflowOutputText(const json& data, std::initializer_list<const char*> names) {
  // Names are tried in order, so "video_url" is preferred over "video". A member that is not a
  // string, or is blank after trimming, is skipped rather than failing.
  if (!data.is_object()) return std::nullopt;
  for (const char* name : names) {
    auto it = data.find(name);
    if (it == data.end() || !it->is_string()) continue;
    std::string text(utf8Trim(it->get<std::string>()));
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> customFrameCount(const std::string& formula, double duration, double fps) {
  const std::optional<double> v = FrameCountFormula(withoutFormulaBraces(formula), duration, fps).value();
  // Rejects infinities from division by zero, NaN, negative counts and values past the
  // exact-integer range before rounding; 5 ÷ 2 = 2.5 becomes 3.
  if (!v || !std::isfinite(*v) || *v < 0 || *v > 9e15) return std::nullopt;
  return roundFramesHalfUp(*v);
}

VideoClipSource runApiWorkflowVideo(const ApiMapping& mapping, const VideoRequest& request,
                                    const VideoRouteContext& job) {
  const CancelToken& cancel = job.cancel;
  // Checked before any lookup or upload, so a job cancelled while queued does no work.
  cancel.throwIfCancelled();
  const ApiWorkflowItem workflow = findVideoWorkflow(mapping, job);
  const json inputs = videoWorkflowInputs(mapping, workflow, request, job, cancel);

  apiRouteStep(job, "正在调用 API 工作流: " + (workflow.name.empty() ? workflow.id : workflow.name));
  const json nodes = workflow.nodes.is_array() ? workflow.nodes : json::array();
  const json edges = workflow.edges.is_array() ? workflow.edges : json::array();
  const ApiRunResult run = executeApiWorkflow(nodes, edges, inputs, {}, cancel);
  // A failed run is reported as a cancellation when the token was cancelled or the engine's
  // message says so, so cancelling never surfaces as an ordinary error. Otherwise the message is
  // the engine's own, or a generic one when that is empty.
  if (!run.success) {
    if (cancel.cancelled() || isCancellationMessage(run.error)) throw CancelledError();
    throw Error(run.error.empty() ? "API 工作流执行失败" : run.error);
  }
  // The clip is required and the cover optional; both are trimmed text taken from the run's mapped
  // output.
  const std::optional<std::string> clip = workflowOutputText(run.data, {"video_url", "video"});
  if (!clip)
    throw Error(
        "API 工作流已完成，但在映射响应中未找到 'video' 或 'video_url'。请在 API 设计器的输出节点中配置正确的变量名。");

  VideoClipSource source{MediaData::address(*clip), std::nullopt, ""};
  if (auto cover = workflowOutputText(run.data, {"cover_url", "cover"})) source.cover = MediaData::address(*cover);
  return source;
}

}  // namespace tavrin
