/*
 * Simulates a webhook image endpoint for tests. The constructor routes POST requests under
 * /webhook to handle, which reads per-request choices from the path, records the form fields, and
 * takes a copy of the shared options under the mutex. While it holds the mutex it also pops one
 * queued form and numbers the request. It then builds the answer in the chosen form, with picture
 * addresses derived from that number, and appends the request record. The control side changes the
 * options through applyWebhookOptions, reads them back through webhookOptionsJson, and lists
 * requests through webhookRequestJson. The mutex guards options_, requests_ and received_.
 */
#include "tools/sim/webhook_service.h"

#include <charconv>
#include <stdexcept>

#include "core/base/base64.h"
#include "tools/sim/job_service.h"
#include "tools/sim/sim_form.h"

namespace tavrin::sim {

using nlohmann::json;

namespace {

// The only mapping between forms and their names. Lookups scan it in order, and its order is the
// order of the "forms" lists in the JSON answers.
constexpr std::pair<WebhookAnswer, const char*> kWebhookAnswerNames[] = {
    {WebhookAnswer::output, "output"},
    {WebhookAnswer::outputOne, "output-one"},
    {WebhookAnswer::list, "list"},
    {WebhookAnswer::listUrl, "list-url"},
    {WebhookAnswer::listImage, "list-image"},
    {WebhookAnswer::url, "url"},
    {WebhookAnswer::image, "image"},
    {WebhookAnswer::dataUrl, "data-url"},
    {WebhookAnswer::data, "data"},
    {WebhookAnswer::nested, "nested"},
    {WebhookAnswer::unknown, "unknown"},
    {WebhookAnswer::httpText, "http-text"},
    {WebhookAnswer::invalidJson, "invalid-json"},
    {WebhookAnswer::bytes, "bytes"},
    {WebhookAnswer::html, "html"},
    {WebhookAnswer::empty, "empty"},
    {WebhookAnswer::notPictureUrl, "not-picture-url"},
    {WebhookAnswer::error, "error"},
    {WebhookAnswer::drop, "drop"},
    {WebhookAnswer::hang, "hang"},
};

constexpr const char* kNotPicturePath = "/webhook-page/not-a-picture.png";
constexpr std::chrono::hours kHang{24};  // longer than any client waits; stop() ends it

// Accepts only a whole string of decimal digits. For example, "250" gives 250, while "", "-5",
// "+5", "12ms" and any value past the int64_t range all give nullopt.
std::optional<int64_t> wholeNumber(std::string_view text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// The status range accepted both in a status- path segment and in the errorStatus option.
bool isHttpStatus(int64_t status) { return status >= 100 && status <= 599; }

// The per-request choices a path carries: /webhook/<form>/slow-<ms>/status-<code>/seed-<n>.
struct PathChoice {
  std::optional<WebhookAnswer> answer;
  std::optional<std::chrono::milliseconds> slow;
  std::optional<int> status;
  std::optional<int64_t> seed;
};

// nullopt with `error` set when a segment is not understood.
std::optional<PathChoice> readPathChoice(const std::string& path, std::string& error) {
  PathChoice choice;
  // The route has already ensured the path is "/webhook" or starts with "/webhook/". For
  // "/webhook/list/slow-200", rest becomes "/list/slow-200" and yields the segments "list" and
  // "slow-200".
  std::string_view rest = std::string_view(path).substr(std::string_view("/webhook").size());
  while (!rest.empty()) {
    // Each pass starts at a slash, because rest is either empty or the remainder from the next
    // slash onward.
    rest.remove_prefix(1);  // the "/"
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // Skips the empty segments left by "//" or a trailing slash.
    if (segment.empty()) continue;
    auto numberAfter = [&](std::string_view prefix) -> std::optional<int64_t> {
      if (!segment.starts_with(prefix)) return std::nullopt;
      return wholeNumber(segment.substr(prefix.size()));
    };
    // A slow-0 segment is accepted and sets no delay. A repeated slow-, status- or seed- segment
    // overwrites the earlier one.
    if (auto ms = numberAfter("slow-")) {
      choice.slow = std::chrono::milliseconds(*ms);
    } else if (auto status = numberAfter("status-"); status && isHttpStatus(*status)) {
      choice.status = static_cast<int>(*status);
    } else if (auto seed = numberAfter("seed-")) {
      choice.seed = *seed;
    } else if (auto form = parseWebhookAnswer(std::string(segment)); form && !choice.answer) {
      choice.answer = form;
    } else {
      error = "unknown path segment: " + std::string(segment);
      return std::nullopt;
    }
  }
  return choice;
}

}  // namespace

std::optional<WebhookAnswer> parseWebhookAnswer(const std::string& text) {
  for (const auto& [answer, name] : kWebhookAnswerNames)
    if (text == name) return answer;
  return std::nullopt;
}

const char* webhookAnswerName(WebhookAnswer answer) {
  for (const auto& [a, name] : kWebhookAnswerNames)
    if (a == answer) return name;
  // Returned when no table entry matches.
  return "output";
}

std::vector<std::string> webhookAnswerNames() {
  std::vector<std::string> names;
  for (const auto& entry : kWebhookAnswerNames) names.emplace_back(entry.second);
  return names;
}

// Members are applied one at a time in the object's iteration order. A throw on a later member
// leaves the earlier members applied.
void applyWebhookOptions(WebhookOptions& options, const json& changes) {
  if (!changes.is_object()) throw std::invalid_argument("options must be an object");
  // Handled before the loop, so the reset happens before any other member is applied, wherever
  // "reset" falls in the object.
  if (changes.value("reset", false)) options = WebhookOptions{};
  auto form = [](const json& v, const std::string& key) {
    const auto parsed = v.is_string() ? parseWebhookAnswer(v.get<std::string>()) : std::nullopt;
    if (!parsed) throw std::invalid_argument(key + " must name an answer form");
    return *parsed;
  };
  auto whole = [](const json& v, const std::string& key) {
    if (!v.is_number_integer() || v.get<int64_t>() < 0)
      throw std::invalid_argument(key + " must be a whole number");
    return v.get<int64_t>();
  };
  for (const auto& [key, v] : changes.items()) {
    if (key == "reset") continue;
    if (key == "answer") {
      options.answer = form(v, key);
    } else if (key == "next") {
      if (!v.is_array()) throw std::invalid_argument("next must be a list of answer forms");
      std::deque<WebhookAnswer> next;
      for (const json& item : v) next.push_back(form(item, key));
      // Replaces the whole queue rather than appending to it, so an empty list clears it.
      options.next = std::move(next);
    } else if (key == "slowMs") {
      options.slow = std::chrono::milliseconds(whole(v, key));
    } else if (key == "errorStatus") {
      const int64_t status = whole(v, key);
      if (!isHttpStatus(status)) throw std::invalid_argument("errorStatus must be an HTTP status");
      options.errorStatus = static_cast<int>(status);
    } else if (key == "seed") {
      // Negative seeds are allowed, and any negative value stops answers from carrying a seed.
      if (!v.is_number_integer()) throw std::invalid_argument("seed must be a whole number");
      options.seed = v.get<int64_t>();
    } else if (key == "requiredKey") {
      if (!v.is_string()) throw std::invalid_argument("requiredKey must be text");
      options.requiredKey = v.get<std::string>();
    } else {
      throw std::invalid_argument("unknown option: " + key);
    }
  }
}

// Uses the same member names as applyWebhookOptions and adds "forms", the list of every form name.
json webhookOptionsJson(const WebhookOptions& o) {
  json next = json::array();
  for (WebhookAnswer a : o.next) next.push_back(webhookAnswerName(a));
  return {{"answer", webhookAnswerName(o.answer)},
          {"next", next},
          {"slowMs", o.slow.count()},
          {"errorStatus", o.errorStatus},
          {"seed", o.seed},
          {"requiredKey", o.requiredKey},
          {"forms", webhookAnswerNames()}};
}

json webhookRequestJson(const WebhookRequest& r) {
  return {{"path", r.path},
          {"query", r.query},
          {"authorization", r.authorization},
          {"contentType", r.contentType},
          {"fields", r.fields},
          {"answeredWith", r.answeredWith},
          {"offered", r.offered}};
}

WebhookService::WebhookService(SimHttpServer& server, WebhookOptions options)
    : server_(server), options_(std::move(options)) {
  server_.route("POST", "/webhook", [this](const SimRequest& r) {
    // Answers 404 for a path such as /webhookx, which starts with the same letters but is neither
    // /webhook nor a path under it.
    if (r.path != "/webhook" && !r.path.starts_with("/webhook/")) return SimResponse::text("Not Found", 404);
    return handle(r);
  });
  // What a broken image host answers in place of a picture: a page, with status 200.
  server_.route("GET", kNotPicturePath, [](const SimRequest&) {
    return SimResponse::text("<!DOCTYPE html><html><body><h1>Image not found</h1></body></html>", 200,
                             "text/html; charset=utf-8");
  });
}

// Returns a copy taken under the lock, so later changes do not affect it.
WebhookOptions WebhookService::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void WebhookService::setOptions(WebhookOptions options) {
  std::lock_guard lock(mutex_);
  options_ = std::move(options);
}

void WebhookService::updateOptions(const std::function<void(WebhookOptions&)>& change) {
  std::lock_guard lock(mutex_);
  // The change runs while the non-recursive mutex is held, so it must not call back into this
  // service.
  change(options_);
}

std::vector<WebhookRequest> WebhookService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

SimResponse WebhookService::handle(const SimRequest& request) {
  std::string pathError;
  const auto choice = readPathChoice(request.path, pathError);
  // A path that cannot be read is answered here. The request is neither recorded nor numbered.
  if (!choice) return SimResponse::json({{"error", pathError}, {"forms", webhookAnswerNames()}}, 404);

  WebhookRequest seen;
  seen.path = request.path;
  seen.query = request.query;
  seen.authorization = request.header("authorization");
  seen.contentType = request.header("content-type");
  // When several parts share a name, the last one wins.
  for (auto& part : parseFormData(seen.contentType, request.body)) seen.fields[part.name] = std::move(part.data);

  WebhookOptions o;
  size_t number = 0;
  {
    std::lock_guard lock(mutex_);
    o = options_;
    // The queue is consumed only when the path names no form, so /webhook/<form> leaves the queued
    // entries for later requests.
    if (!choice->answer && !options_.next.empty()) {
      o.answer = options_.next.front();
      options_.next.pop_front();
    }
    // Every request with a readable path is numbered here, including those refused with 401 or
    // 400.
    number = ++received_;
  }
  // Path choices override both the queued form and the stored options for this request only.
  if (choice->answer) o.answer = *choice->answer;
  if (choice->slow) o.slow = *choice->slow;
  if (choice->status) o.errorStatus = *choice->status;
  if (choice->seed) o.seed = *choice->seed;

  const std::string base = server_.baseUrl();
  // For the third numbered request, tag is "webhook-3", first ends in "/files/webhook-3-1.png",
  // and single ends in "/files/webhook-3.png".
  const std::string tag = "webhook-" + std::to_string(number);
  const std::string first = base + "/files/" + tag + "-1.png";
  const std::string second = base + "/files/" + tag + "-2.png";
  const std::string single = base + "/files/" + tag + ".png";

  SimResponse r;
  auto withSeed = [&](json answer) {
    if (o.seed >= 0) answer["seed"] = o.seed;
    return answer;
  };
  auto offer = [&](std::vector<std::string> addresses) { seen.offered = std::move(addresses); };

  // The key is checked before the text field, so a request with a wrong key and no text gets 401.
  // An empty requiredKey turns the check off.
  if (!o.requiredKey.empty() && seen.authorization != o.requiredKey) {
    seen.answeredWith = "401";
    r = SimResponse::json({{"code", 401}, {"message", "Authorization data is wrong!"}}, 401);
  } else if (!seen.fields.count("text")) {
    seen.answeredWith = "400";
    r = SimResponse::json({{"code", 400}, {"message", "The form field \"text\" is required"}}, 400);
  } else {
    seen.answeredWith = webhookAnswerName(o.answer);
    switch (o.answer) {
      case WebhookAnswer::output:
        offer({first, second});
        r = SimResponse::json(withSeed({{"output", {first, second}}}));
        break;
      case WebhookAnswer::outputOne:
        offer({single});
        r = SimResponse::json(withSeed({{"output", {single}}}));
        break;
      case WebhookAnswer::list:
        offer({first, second});
        r = SimResponse::json(json::array({first, second}));
        break;
      case WebhookAnswer::listUrl:
        offer({first, second});
        r = SimResponse::json(json::array({{{"url", first}, {"name", tag + "-1"}}, {{"url", second}, {"name", tag + "-2"}}}));
        break;
      case WebhookAnswer::listImage:
        offer({first, second});
        r = SimResponse::json(json::array({{{"image", first}}, {{"image", second}}}));
        break;
      case WebhookAnswer::url:
        offer({single});
        r = SimResponse::json(withSeed({{"url", single}}));
        break;
      case WebhookAnswer::image:
        offer({single});
        r = SimResponse::json(withSeed({{"image", single}}));
        break;
      case WebhookAnswer::dataUrl:
        offer({single});  // the address that serves the same picture
        r = SimResponse::json(
            withSeed({{"image", "data:image/png;base64," + base64Encode(servedPicture(tag + ".png"))}}));
        break;
      case WebhookAnswer::data:
        offer({single});
        r = SimResponse::json(withSeed({{"data", json::array({{{"url", single}}})}}));
        break;
      case WebhookAnswer::nested:
        // Depth first the picture comes before the shallower status address.
        offer({single});
        r = SimResponse::json(withSeed({{"result", {{"jobs", json::array({{{"meta", {{"kind", "image"}, {"note", "ok"}}},
                                                                          {"files", json::array({{{"href", single}}})}}})}}},
                                        {"status", "done"},
                                        {"status_url", base + "/jobs/" + tag}}));
        break;
      case WebhookAnswer::unknown:
        // No address is offered, so the record's offered list stays empty.
        r = SimResponse::json(withSeed({{"status", "done"}, {"message", "生成完成"}, {"count", 1}}));
        break;
      case WebhookAnswer::httpText:
        offer({single});
        // The address is surrounded by whitespace and sent under a JSON content type.
        r = SimResponse::text("  " + single + "\n", 200, "application/json");
        break;
      case WebhookAnswer::invalidJson:
        // The body stops after the second address, without the closing bracket and brace.
        r = SimResponse::text(R"({"status": "done", "output": [")" + first + R"(", ")" + second + "\"", 200,
                              "application/json; charset=utf-8");
        break;
      case WebhookAnswer::bytes:
        offer({single});
        r = SimResponse::text(servedPicture(tag + ".png"), 200, "image/png");
        break;
      case WebhookAnswer::html:
        r = SimResponse::text(
            "<!DOCTYPE html><html><head><title>Workflow started</title></head>"
            "<body>Workflow was started</body></html>",
            200, "text/html; charset=utf-8");
        break;
      case WebhookAnswer::empty:
        r.status = 200;  // no body and no content type
        break;
      case WebhookAnswer::notPictureUrl:
        offer({base + kNotPicturePath});
        r = SimResponse::json(withSeed({{"url", base + kNotPicturePath}}));
        break;
      case WebhookAnswer::error:
        // The status comes from errorStatus, which a status- path segment may have replaced, and
        // it is used both in the body and on the response.
        r = SimResponse::json({{"code", o.errorStatus}, {"message", "Workflow execution failed"}}, o.errorStatus);
        break;
      case WebhookAnswer::drop:
        // Everything else stays at the defaults of a SimResponse built with no arguments.
        r.dropConnection = true;
        break;
      case WebhookAnswer::hang:
        // Replaces any slow value from the options or the path, and leaves the response otherwise
        // at its defaults.
        o.slow = kHang;
        break;
    }
  }
  // Set for refusals as well, so a slow setting also delays the 401 and 400 answers.
  r.delay = o.slow;
  {
    std::lock_guard lock(mutex_);
    // Recorded when the response is built. handle itself never waits for the delay, which is
    // carried on the response.
    requests_.push_back(std::move(seen));
  }
  return r;
}

}  // namespace tavrin::sim
