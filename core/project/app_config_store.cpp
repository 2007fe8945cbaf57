/*
 * Holds the branding configuration and refreshes it from the vendor service. fetchConfig sets
 * isLoading and runs the request on the job pool. It turns the answer, or the default branding
 * after a failure, into a branding object and posts it back to the loop. There finishFetch applies
 * it through applyBranding or, after a cancellation, only clears isLoading. Posted results are
 * dropped after the store is destroyed, through the weak pointer to self_. applyBranding publishes
 * the new config and the cleared isLoading together, then calls onConfigChanged.
 */
#include "core/project/app_config_store.h"

#include "core/base/build_settings.h"
#include "core/base/error.h"
#include "core/base/job_pool.h"
#include "core/base/log.h"
#include "core/base/scheduler.h"

namespace tavrin {

namespace {

constexpr const char* kBuiltInLogo = "/logo.png";

// A member that counts as given: text that is not empty.
std::optional<std::string> givenText(const json& j, const char* key) {
  // A non-object, a missing member, a non-string and "" all give nullopt, so empty text counts as
  // not given in the fallbacks.
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

json brandingFromAnswer(const json& answer) {
  json b = json::object();
  // A non-object answer still yields both images, set to the built-in logo.
  if (!answer.is_object()) {
    b["app_logo"] = kBuiltInLogo;
    b["window_icon"] = kBuiltInLogo;
    return b;
  }
  for (const char* key : {"app_name", "theme_color", "official_website_url"}) {
    auto it = answer.find(key);
    // Null members are left out, so they cannot overwrite stored values when the branding is laid
    // over config_.
    if (it != answer.end() && !it->is_null()) b[key] = *it;
  }
  const auto logo = givenText(answer, "app_logo");
  const auto icon = givenText(answer, "window_icon_url");
  // Example: with only window_icon_url "i" given, app_logo and window_icon are both "i"; with
  // neither given, both are "/logo.png".
  b["app_logo"] = logo ? *logo : icon ? *icon : kBuiltInLogo;
  b["window_icon"] = icon ? *icon : logo ? *logo : kBuiltInLogo;
  return b;
}

json defaultBranding() {
  return {{"app_name", build::kProductName}, {"app_logo", kBuiltInLogo}, {"window_icon", kBuiltInLogo}};
}

AppConfigStore::AppConfigStore(VendorClient vendor)
    : Store(kPersistName), vendor_(std::move(vendor)) {
  // Built-in values that stay until a restore or a fetch replaces them.
  config_ = {{"app_name", build::kProductName},
             {"app_logo", kBuiltInLogo},
             {"window_icon", kBuiltInLogo},
             {"official_website_url", build::officialWebsite()}};
}

json AppConfigStore::snapshot() const { return {{"config", config_}, {"isLoading", isLoading_}}; }

void AppConfigStore::applyRestored(const json& state) {
  const json& config = state.at("config");
  if (!config.is_object()) throw json::type_error::create(302, "config is not an object", &config);
  // The object is taken whole, including members the store does not use.
  config_ = config;
  // A fetch of an earlier run is not running any more.
  isLoading_ = false;
}

void AppConfigStore::fetchConfig(JobPool& jobs, Scheduler& loop, const CancelToken& cancel) {
  isLoading_ = true;
  publish(json::array({patchOp("replace", "/isLoading", true)}));
  // Only a weak pointer goes into the job, so the job does not keep the store alive. Once the
  // store is destroyed, the lock on the loop yields null.
  std::weak_ptr<AppConfigStore*> self = self_;
  // vendor_ is copied into the job by the init-capture, so the pool thread never reads the store's
  // members.
  jobs.post([vendor = vendor_, self, &loop, cancel] {
    std::optional<json> branding;
    try {
      branding = brandingFromAnswer(vendor.request("/client/config?tenant_id=1", "GET", nullptr, cancel));
    } catch (const CancelledError&) {
      // Shutting down: keep the configuration as it is.
    } catch (const std::exception& e) {
      // Any failure other than a cancellation is logged and replaced by the default branding. That
      // branding has no website, so the stored one is kept when it is applied.
      log::warn(std::string("Failed to fetch tenant config, using default: ") + e.what());
      branding = defaultBranding();
    }
    // The store's state is changed only on the loop; the job hands over its result by posting.
    loop.post([self, branding = std::move(branding)] {
      if (auto store = self.lock()) (*store)->finishFetch(branding);
    });
  });
}

void AppConfigStore::finishFetch(const std::optional<json>& branding) {
  // A value means an answer or the default branding; nullopt means the fetch was cancelled.
  if (branding) {
    applyBranding(*branding);
    return;
  }
  isLoading_ = false;
  publish(json::array({patchOp("replace", "/isLoading", false)}));
}

void AppConfigStore::applyBranding(const json& branding) {
  json ops = json::array();
  bool changed = false;
  try {
    // The new config is built on a copy, so a throw leaves config_ untouched. isLoading is still
    // cleared and published either way.
    json next = config_;
    if (branding.is_object())
      for (auto& [key, value] : branding.items()) next[key] = value;
    std::string website = build::officialWebsite();
    if (auto sent = givenText(branding, "official_website_url")) website = std::move(*sent);
    else if (auto kept = givenText(config_, "official_website_url")) website = std::move(*kept);
    if (!website.starts_with("http")) website = "https://" + website;
    next["official_website_url"] = std::move(website);
    config_ = std::move(next);
    ops.push_back(patchOp("replace", "/config", config_));
    changed = true;
  } catch (const std::exception& e) {
    log::error(std::string("Failed to fetch tenant config: ") + e.what());
  }
  isLoading_ = false;
  ops.push_back(patchOp("replace", "/isLoading", false));
  publish(std::move(ops));
  // The callback runs after publish, and only when config_ was replaced.
  if (changed && onConfigChanged) onConfigChanged(config_);
}

}  // namespace tavrin
