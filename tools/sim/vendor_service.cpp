/*
 * Simulates the vendor service over a SimHttpServer: the constructor registers every route, and
 * each handler first takes a copy of the options under the mutex, so a change made while a request
 * runs never mixes two settings. Handlers for the client's routes apply the shared failure and
 * delay first, then check the signature, then build the answer. The image host keeps uploaded
 * pictures in memory and serves them back at the addresses it answered with. The /__sim routes let
 * tests change the options and read what was stored while the simulator runs.
 */
#include "tools/sim/vendor_service.h"
#include "core/base/base64.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "core/base/build_settings.h"
#include "core/base/clock.h"
#include "core/project/vendor_client.h"
#include "tools/sim/sim_form.h"
#include "tools/sim/solid_png.h"

namespace tavrin::sim {

using json = nlohmann::json;

namespace {

// Uses the key "msg", not "message", so the crash-report answers built with it differ in shape
// from the other JSON answers here.
json answer(int code, const std::string& msg) { return {{"code", code}, {"msg", msg}}; }

json article(int id, const char* title) {
  return {{"id", id}, {"title", title}, {"link", "https://tavrin.studio/articles/" + std::to_string(id)}};
}

// Banner colours, by picture number.
constexpr uint8_t kBannerColours[][3] = {{0x3b, 0x5b, 0xdb}, {0xd9, 0x48, 0x0f}, {0x2f, 0x9e, 0x44}};

// Accepts only text that is a whole base-10 int from start to end; "12", "12x", "" and
// out-of-range numbers give 12, fallback, fallback and fallback.
int parseInt(const std::string& text, int fallback) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : fallback;
}

}  // namespace

// Matches against vendorFailureName, so the names live in one switch and the two directions cannot
// drift apart.
std::optional<VendorFailure> parseVendorFailure(const std::string& text) {
  for (auto f : {VendorFailure::none, VendorFailure::drop, VendorFailure::unauthorized,
                 VendorFailure::nonJson, VendorFailure::code500})
    if (text == vendorFailureName(f)) return f;
  return std::nullopt;
}

const char* vendorFailureName(VendorFailure failure) {
  switch (failure) {
    case VendorFailure::none: return "none";
    case VendorFailure::drop: return "drop";
    case VendorFailure::unauthorized: return "401";
    case VendorFailure::nonJson: return "nonjson";
    case VendorFailure::code500: return "code500";
  }
  // Reached only for a value outside the enumerators, for example one cast from an integer.
  return "none";
}

namespace {

// One table drives both parseUploadFailure and uploadFailureName, so a new mode needs only a new
// row.
constexpr std::pair<UploadFailure, const char*> kUploadFailureNames[] = {
    {UploadFailure::none, "none"},   {UploadFailure::drop, "drop"},       {UploadFailure::unauthorized, "401"},
    {UploadFailure::tooLarge, "413"}, {UploadFailure::status500, "500"}, {UploadFailure::code500, "code500"},
    {UploadFailure::noUrl, "nourl"},
};

// What a front server answers for a body over its limit: its own page, not the service's JSON.
constexpr const char* kTooLargePage =
    "<html>\r\n<head><title>413 Request Entity Too Large</title></head>\r\n<body>\r\n"
    "<center><h1>413 Request Entity Too Large</h1></center>\r\n<hr><center>nginx</center>\r\n"
    "</body>\r\n</html>\r\n";

// A stored file's name: the sent name with anything but letters, digits, ".", "-" and "_"
// replaced, so the public address needs no escaping and cannot leave the folder.
std::string storedName(size_t number, const std::string& filename) {
  // Each byte is judged alone, so a multi-byte UTF-8 character turns into several underscores.
  std::string safe;
  for (char c : filename.empty() ? std::string("image") : filename)
    safe += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_';
  // The number keeps names unique when the same file is sent twice: a third upload of "my pic.png"
  // becomes "3-my_pic.png".
  return std::to_string(number) + "-" + safe;
}

// Has the shape of a field validation failure: the message once at the top and again under
// errors.image.
json validationError(const std::string& message) {
  return {{"code", 422}, {"message", message}, {"errors", {{"image", json::array({message})}}}};
}

}  // namespace

std::optional<UploadFailure> parseUploadFailure(const std::string& text) {
  for (const auto& [failure, name] : kUploadFailureNames)
    if (text == name) return failure;
  return std::nullopt;
}

const char* uploadFailureName(UploadFailure failure) {
  for (const auto& [f, name] : kUploadFailureNames)
    if (f == failure) return name;
  return "none";
}

// The texts are sent as they stand in the announcements answer unless options replace them.
json VendorSimOptions::defaultAnnouncements() {
  return json::array({{{"title", "系统公告"},
                       {"content", "演示服务运行中，内容仅供测试"},
                       {"link_url", "https://tavrin.studio/announcements/1"}}});
}

// Each column is an object with category_name and an articles array; the articles/home route sorts
// and trims only that array.
json VendorSimOptions::defaultArticles() {
  return {{"left",
           {{"category_name", "新手教程"},
            {"articles", json::array({article(1, "三分钟上手：从剧本到分镜"), article(2, "配置本地 ComfyUI 服务"),
                                      article(3, "角色一致性的小技巧"), article(4, "导出剪映草稿"),
                                      article(5, "批量配音的正确姿势"), article(6, "镜头运动提示词指南")})}}},
          {"center",
           {{"category_name", "更新日志"},
            {"articles", json::array({article(11, "版本 1.5.0 发布说明"), article(12, "插件市场上线"),
                                      article(13, "时间线编辑体验改进")})}}},
          {"right",
           {{"category_name", "创作灵感"},
            {"articles", json::array({article(21, "古风短剧的画面风格"), article(22, "悬疑题材分镜案例")})}}}};
}

void applyVendorOptions(VendorSimOptions& options, const json& changes) {
  // Any non-object, including the discarded value of unparsable JSON, is refused before anything
  // changes.
  if (!changes.is_object()) throw std::invalid_argument("options must be an object");
  // Keeps the signing key across a reset, so a test that reset the content still signs with the
  // same key.
  if (changes.value("reset", false)) options = VendorSimOptions{.signingKey = options.signingKey};
  auto text = [](const json& v, const std::string& key) {
    if (!v.is_string()) throw std::invalid_argument(key + " must be text");
    return v.get<std::string>();
  };
  // Keys come back in sorted order, so reset is never applied after another member has been set; a
  // throw partway leaves earlier members already changed, which /__sim/set avoids by working on a
  // copy.
  for (const auto& [key, v] : changes.items()) {
    if (key == "reset") continue;
    else if (key == "appName") options.appName = text(v, key);
    else if (key == "appLogo") options.appLogo = text(v, key);
    else if (key == "windowIconUrl") options.windowIconUrl = text(v, key);
    else if (key == "officialWebsiteUrl") options.officialWebsiteUrl = text(v, key);
    else if (key == "themeColor") options.themeColor = text(v, key);
    else if (key == "banners") options.banners = v;
    else if (key == "announcements") options.announcements = v;
    else if (key == "articles") options.articles = v;
    else if (key == "failMessage") options.failMessage = text(v, key);
    else if (key == "fail") {
      auto f = parseVendorFailure(text(v, key));
      if (!f) throw std::invalid_argument("fail must be none, drop, 401, nonjson or code500");
      options.fail = *f;
    } else if (key == "slowMs") {
      if (!v.is_number_integer() || v.get<int64_t>() < 0)
        throw std::invalid_argument("slowMs must be a whole number of milliseconds");
      // Checked as a non-negative integer before conversion, so a fraction, text or negative
      // number throws instead of being truncated.
      options.slow = std::chrono::milliseconds(v.get<int64_t>());
    } else if (key == "uploadFail") {
      auto f = parseUploadFailure(text(v, key));
      if (!f) throw std::invalid_argument("uploadFail must be none, drop, 401, 413, 500, code500 or nourl");
      options.uploadFail = *f;
    } else if (key == "uploadSlowMs") {
      if (!v.is_number_integer() || v.get<int64_t>() < 0)
        throw std::invalid_argument("uploadSlowMs must be a whole number of milliseconds");
      options.uploadSlow = std::chrono::milliseconds(v.get<int64_t>());
    } else if (key == "maxUploadBytes") {
      if (!v.is_number_integer() || v.get<int64_t>() < 0)
        throw std::invalid_argument("maxUploadBytes must be a whole number of bytes");
      // Zero is accepted and makes every non-empty upload body too large.
      options.maxUploadBytes = v.get<size_t>();
    } else if (key == "failCrashReport") {
      if (!v.is_boolean()) throw std::invalid_argument("failCrashReport must be true or false");
      options.failCrashReport = v.get<bool>();
    } else {
      throw std::invalid_argument("unknown option: " + key);
    }
  }
}

// Writes every option but signingKey, in the same member names applyVendorOptions reads, so its
// output can be posted back to /__sim/set.
json vendorOptionsJson(const VendorSimOptions& o) {
  return {{"appName", o.appName},
          {"appLogo", o.appLogo},
          {"windowIconUrl", o.windowIconUrl},
          {"officialWebsiteUrl", o.officialWebsiteUrl},
          {"themeColor", o.themeColor},
          {"banners", o.banners},
          {"announcements", o.announcements},
          {"articles", o.articles},
          {"fail", vendorFailureName(o.fail)},
          {"failMessage", o.failMessage},
          {"slowMs", o.slow.count()},
          {"failCrashReport", o.failCrashReport},
          {"uploadFail", uploadFailureName(o.uploadFail)},
          {"uploadSlowMs", o.uploadSlow.count()},
          {"maxUploadBytes", o.maxUploadBytes}};
}

VendorSim::VendorSim(VendorSimOptions options, uint16_t port)
    : options_(std::move(options)), server_(port) {
  // The build's key is filled in here, before any route can check a signature.
  if (options_.signingKey.empty()) options_.signingKey = build::vendorSigningKey();
  addCrashReportRoutes();
  addContentRoutes();
  addImageHostRoutes();
  addSimRoutes();
}

// Returns a copy, so callers read one consistent set of options without holding the lock.
VendorSimOptions VendorSim::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void VendorSim::setOptions(VendorSimOptions options) {
  std::lock_guard lock(mutex_);
  // An empty key means keep the current one, so options built from defaults do not drop the key in
  // use.
  if (options.signingKey.empty()) options.signingKey = options_.signingKey;
  options_ = std::move(options);
}

// The callback runs with the mutex held; it must not call options(), setOptions() or uploads(),
// since std::mutex is not recursive.
void VendorSim::updateOptions(const std::function<void(VendorSimOptions&)>& change) {
  std::lock_guard lock(mutex_);
  change(options_);
}

std::vector<VendorUpload> VendorSim::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

bool VendorSim::signatureValid(const SimRequest& request, const std::string& signingKey, bool inQuery) const {
  std::string timestamp, nonce, sign;
  // An upload's body is multipart form data, so its signature is read from the query via inQuery.
  if (inQuery || request.method == "GET" || request.method == "DELETE") {
    auto get = [&](const char* k) {
      auto it = request.query.find(k);
      return it == request.query.end() ? std::string() : it->second;
    };
    timestamp = get("timestamp"), nonce = get("nonce"), sign = get("sign");
  } else {
    // Parsed without exceptions: unparsable or incomplete bodies leave the three fields empty and
    // the request is refused below.
    const auto body = json::parse(request.body, nullptr, false);
    if (body.is_object() && body.value("timestamp", json()).is_number_integer() &&
        body.value("nonce", json()).is_string() && body.value("sign", json()).is_string()) {
      // The timestamp is sent as a JSON integer and turned back into text, so both paths share the
      // parsing below.
      timestamp = std::to_string(body["timestamp"].get<int64_t>());
      nonce = body["nonce"];
      sign = body["sign"];
    }
  }
  // The nonce must be present and at most 26 characters long.
  bool ok = !timestamp.empty() && !nonce.empty() && nonce.size() <= 26;
  if (ok) {
    int64_t ts = 0;
    auto [end, ec] = std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), ts);
    // Text that is not a whole integer becomes 0, which lies far outside the window and is
    // refused.
    if (ec != std::errc() || end != timestamp.data() + timestamp.size()) ts = 0;
    const int64_t now = Clock::system().nowMs() / 1000;
    // Allows 300 seconds either side of the system clock: with now at 1000, a timestamp of 700
    // passes and one of 1301 is refused.
    ok = std::llabs(now - ts) <= 300 && VendorClient::sign(ts, nonce, signingKey) == sign;
  }
  // The counter is atomic, so it is raised here without the mutex.
  if (!ok) ++refusedSignatures_;
  return ok;
}

// Drop answers no status at all; the delay is set for every failure mode, so a slowed failure
// still waits.
std::optional<SimResponse> VendorSim::failureAnswer(const VendorSimOptions& o) const {
  SimResponse r;
  switch (o.fail) {
    case VendorFailure::none:
      return std::nullopt;
    case VendorFailure::drop:
      r.dropConnection = true;
      break;
    case VendorFailure::unauthorized:
      r = SimResponse::json({{"code", 401}, {"message", "Unauthenticated."}}, 401);
      break;
    case VendorFailure::nonJson:
      r = SimResponse::text("<html><body>502 Bad Gateway</body></html>", 200, "text/html");
      break;
    case VendorFailure::code500:
      r = SimResponse::json({{"code", 500}, {"message", o.failMessage}});
      break;
  }
  // A slowed failure waits as long as a slowed normal answer.
  r.delay = o.slow;
  return r;
}

std::vector<std::string> VendorSim::crashReports() const {
  std::lock_guard lock(mutex_);
  return crashReports_;
}

void VendorSim::addCrashReportRoutes() {
  server_.route("POST", "/api/client/crash-report", [this](const SimRequest& request) {
    const VendorSimOptions o = options();
    // The configured failure wins over the signature, so even an unsigned report gets it.
    if (auto failed = failureAnswer(o)) return *failed;
    SimResponse r;
    // The signature is checked before failCrashReport, so an unsigned report gets 401, not 500.
    if (!signatureValid(request, o.signingKey)) {
      r = SimResponse::json({{"code", 401}, {"message", "invalid signature"}}, 401);
    } else if (o.failCrashReport) {
      r = SimResponse::json(answer(500, "crash report rejected"), 500);
    } else {
      const auto body = json::parse(request.body, nullptr, false);
      if (!body.is_object() || !body.contains("text") || !body["text"].is_string()) {
        r = SimResponse::json(answer(400, "text is required"), 400);
      } else {
        {
          std::lock_guard lock(mutex_);
          // The lock is released before the answer is built, so it is held only for the push.
          crashReports_.push_back(body["text"].get<std::string>());
        }
        r = SimResponse::json(answer(200, "ok"));
      }
    }
    r.delay = o.slow;
    return r;
  });
}

void VendorSim::addClientGet(
    const std::string& path, std::function<json(const SimRequest&, const VendorSimOptions&)> content) {
  // The path is captured by value so the handler still has it after addClientGet returns.
  server_.route("GET", "/api" + path, [this, path, content](const SimRequest& request) {
    // Any path other than exactly /api plus the given path gets 404.
    if (request.path != "/api" + path) return SimResponse::text("Not Found", 404);
    const VendorSimOptions o = options();
    if (auto failed = failureAnswer(o)) return *failed;
    SimResponse r = signatureValid(request, o.signingKey)
                        ? SimResponse::json(content(request, o))
                        : SimResponse::json({{"code", 401}, {"message", "invalid signature"}}, 401);
    r.delay = o.slow;
    return r;
  });
}

void VendorSim::addContentRoutes() {
  addClientGet("/client/config", [](const SimRequest&, const VendorSimOptions& o) {
    json config = {{"code", 200}};
    auto put = [&](const char* key, const std::string& value) {
      // Empty texts are left out of the answer, so the client keeps its own defaults for them.
      if (!value.empty()) config[key] = value;
    };
    put("app_name", o.appName);
    put("app_logo", o.appLogo);
    put("window_icon_url", o.windowIconUrl);
    put("official_website_url", o.officialWebsiteUrl);
    put("theme_color", o.themeColor);
    return config;
  });

  addClientGet("/client/banners", [](const SimRequest&, const VendorSimOptions& o) {
    // Banners set through the options are sent exactly as given, with no check of their shape.
    if (!o.banners.is_null()) return o.banners;
    // data: pictures: the interface's content policy admits them without an outside host.
    json list = json::array();
    for (int n = 1; n <= 2; ++n) {
      // Picture 1 takes the first colour and picture 2 the second; the modulo lets the colours
      // repeat for a larger count.
      const auto& c = kBannerColours[(n - 1) % std::size(kBannerColours)];
      list.push_back({{"image", "data:image/png;base64," + base64Encode(solidPng(64, 24, c[0], c[1], c[2]))},
                      {"link", "https://tavrin.studio/events/" + std::to_string(n)}});
    }
    return list;
  });

  addClientGet("/client/announcements",
               [](const SimRequest&, const VendorSimOptions& o) { return o.announcements; });

  addClientGet("/client/articles/home", [](const SimRequest& request, const VendorSimOptions& o) {
    auto param = [&](const char* key) {
      auto it = request.query.find(key);
      return it == request.query.end() ? std::string() : it->second;
    };
    // A missing or unreadable limit gives 5, and a negative one gives 0, which empties every list.
    const int limit = std::max(0, parseInt(param("limit"), 5));
    const bool ascending = param("sort") == "asc";
    json data = json::object();
    if (o.articles.is_object()) {
      // Every column is copied; only one that is an object holding an articles array is sorted and
      // trimmed, others pass through unchanged.
      for (const auto& [side, column] : o.articles.items()) {
        json out = column;
        if (column.is_object() && column.contains("articles") && column["articles"].is_array()) {
          std::vector<json> list(column["articles"].begin(), column["articles"].end());
          // Articles without a numeric id count as 0, and the stable sort keeps equal ids in the
          // order sent.
          std::stable_sort(list.begin(), list.end(), [ascending](const json& a, const json& b) {
            const double x = a.value("id", 0.0), y = b.value("id", 0.0);
            return ascending ? x < y : x > y;
          });
          // With ids 1 to 6, limit 5 and no sort=asc the column answers 6, 5, 4, 3, 2.
          if (list.size() > static_cast<size_t>(limit)) list.resize(limit);
          out["articles"] = list;
        }
        data[side] = out;
      }
    }
    return json{{"code", 200}, {"data", data}};
  });
}

void VendorSim::addImageHostRoutes() {
  server_.route("POST", "/api/client/image/upload", [this](const SimRequest& request) {
    if (request.path != "/api/client/image/upload") return SimResponse::text("Not Found", 404);
    return upload(request);
  });
  // The public addresses of stored pictures, as a CDN serves them: no signature.
  server_.route("GET", "/uploads/", [this](const SimRequest& request) {
    // Rebuilds the full address from the request path and matches it against each stored url; the
    // first match is served.
    const std::string url = server_.baseUrl() + request.path;
    std::lock_guard lock(mutex_);
    for (const auto& u : uploads_)
      if (u.url == url) {
        // The type comes from the bytes themselves, not from the contentType the client sent.
        const std::string type = sniffPictureType(u.bytes);
        return SimResponse::text(u.bytes, 200, type.empty() ? "application/octet-stream" : type);
      }
    return SimResponse::text("Not Found", 404);
  });
}

SimResponse VendorSim::upload(const SimRequest& request) {
  const VendorSimOptions o = options();
  // The shared failure applies here too, with the /client delay rather than uploadSlow.
  if (auto failed = failureAnswer(o)) return *failed;
  SimResponse r;
  if (o.uploadFail == UploadFailure::drop) {
    r.dropConnection = true;
  } else if (o.uploadFail == UploadFailure::unauthorized) {
    r = SimResponse::json({{"code", 401}, {"message", "Unauthenticated."}}, 401);
  } else if (o.uploadFail == UploadFailure::tooLarge || request.body.size() > o.maxUploadBytes) {
    r = SimResponse::text(kTooLargePage, 413, "text/html");
  } else if (o.uploadFail == UploadFailure::status500) {
    r = SimResponse::json({{"code", 500}, {"message", "Server Error"}}, 500);
  } else if (o.uploadFail == UploadFailure::code500) {
    r = SimResponse::json({{"code", 500}, {"message", o.failMessage}});
  } else if (!signatureValid(request, o.signingKey, /*inQuery=*/true)) {
    r = SimResponse::json({{"code", 401}, {"message", "invalid signature"}}, 401);
  } else {
    // The body is parsed as form data only after the signature passes.
    const auto parts = parseFormData(request.header("content-type"), request.body);
    const SimFormPart* image = findFormPart(parts, "image");
    // A part named image without a filename counts as missing.
    if (!image || !image->filename) {
      r = SimResponse::json(validationError("The image field is required."), 422);
    } else if (sniffPictureType(image->data).empty()) {
      r = SimResponse::json(validationError("The image must be an image."), 422);
    } else if (o.uploadFail == UploadFailure::noUrl) {
      r = SimResponse::json({{"code", 200}, {"data", json::object()}});
    } else {
      VendorUpload stored{*image->filename, image->contentType, {}, image->data};
      {
        std::lock_guard lock(mutex_);
        // The number comes from the list size under the same lock as the push, so two uploads at
        // once never share a name.
        stored.url = server_.baseUrl() + "/uploads/" + storedName(uploads_.size() + 1, stored.filename);
        uploads_.push_back(stored);
      }
      r = SimResponse::json({{"code", 200}, {"message", "上传成功"}, {"data", {{"url", stored.url}}}});
    }
  }
  // Every upload answer, normal or refused, waits uploadSlow.
  r.delay = o.uploadSlow;
  return r;
}

void VendorSim::addSimRoutes() {
  // Pictures the content links to, so the demo needs no outside host.
  server_.route("GET", "/api/sim/banner/", [](const SimRequest& request) {
    // "/api/sim/banner/3.png" gives n = 3 and the third colour; n = 4 wraps back to the first.
    const std::string name = request.path.substr(std::string("/api/sim/banner/").size());
    const int n = name.ends_with(".png") ? parseInt(name.substr(0, name.size() - 4), 0) : 0;
    // A name without .png, or with zero, a negative or unreadable number, gets 404.
    if (n < 1) return SimResponse::text("Not Found", 404);
    const auto& c = kBannerColours[(n - 1) % std::size(kBannerColours)];
    return SimResponse::text(solidPng(64, 24, c[0], c[1], c[2]), 200, "image/png");
  });
  server_.route("GET", "/api/sim/icon.png", [](const SimRequest&) {
    return SimResponse::text(solidPng(32, 32, 0xf5, 0x9f, 0x00), 200, "image/png");
  });

  // Lets a browser test change the content and the failures while the simulator runs.
  server_.route("POST", "/__sim/set", [this](const SimRequest& request) {
    // Unparsable JSON becomes a discarded value, which applyVendorOptions refuses with a 400.
    const json changes = json::parse(request.body, nullptr, false);
    VendorSimOptions next = options();
    try {
      applyVendorOptions(next, changes);
    } catch (const std::invalid_argument& e) {
      return SimResponse::json({{"error", e.what()}}, 400);
    }
    // Only a fully valid change reaches the live options; setOptions keeps the signing key if next
    // has none.
    setOptions(next);
    return SimResponse::json(vendorOptionsJson(next));
  });
  // What the image host stored, for browser tests.
  server_.route("GET", "/__sim/uploads", [this](const SimRequest&) {
    json list = json::array();
    // uploads() returns a copy, so the list is built without holding the mutex.
    for (const auto& u : uploads())
      list.push_back({{"filename", u.filename}, {"contentType", u.contentType}, {"url", u.url}, {"size", u.bytes.size()}});
    return SimResponse::json(list);
  });
}

}  // namespace tavrin::sim
