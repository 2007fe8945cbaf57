/*
 * Registers the settings, application-configuration and vendor bridge methods on an RpcRegistry.
 * Handlers that only touch a store are added with addLoop. The connection test and the vendor
 * fetches are added with addJob, which also hands them a CancelToken. The lambdas hold the stores
 * by reference, so each store must outlive the registry's use of them. Parameter problems, and the
 * JSON errors raised while reading records, are thrown as InvalidParams so the caller gets a
 * parameter error.
 */
#include "server/settings_methods.h"

#include "core/base/log.h"
#include "core/project/app_config_store.h"
#include "core/project/connection_tester.h"
#include "core/project/settings_store.h"
#include "core/project/vendor_client.h"
#include "core/project/vendor_content.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

// Reads params.config into an ApiConfig. A member that is missing, not an object, or of the wrong
// shape becomes InvalidParams carrying nlohmann's message.
ApiConfig configParam(const json& params) {
  const json& v = requireMember(params, "config");
  if (!v.is_object()) throw InvalidParams("config must be an object");
  try {
    return v.get<ApiConfig>();
  } catch (const json::exception& e) {
    throw InvalidParams(std::string("config does not fit: ") + e.what());
  }
}

using Setter = void (SettingsStore::*)(const std::optional<std::string>&);

}  // namespace

void registerSettingsMethods(RpcRegistry& rpc, SettingsStore& s) {
  rpc.addLoop("settings.addApiConfig", [&s](const json& p) {
    return json{{"configId", s.addApiConfig(configParam(p))}};
  });
  rpc.addLoop("settings.updateApiConfig", [&s](const json& p) {
    // JSON errors raised while the store applies `changes` are reported as invalid params. Any
    // other exception the store throws passes through unchanged.
    const json& changes = requireObject(p, "changes");
    try {
      s.updateApiConfig(requireString(p, "configId"), changes);
    } catch (const json::exception& e) {
      throw InvalidParams(std::string("changes do not fit the configuration: ") + e.what());
    }
    return json(nullptr);
  });
  rpc.addLoop("settings.deleteApiConfig", [&s](const json& p) {
    s.deleteApiConfig(requireString(p, "configId"));
    return json(nullptr);
  });

  // Each row links a settings field to the bridge method that sets it and the store setter behind
  // it.
  struct Choice {
    const char* field;
    const char* method;
    Setter setter;
  };
  // Static, so the capture-less settings.functionChoices handler can still read this table after
  // registerSettingsMethods returns.
  static const Choice choices[] = {
      {"scriptConfigId", "settings.setScriptConfigId", &SettingsStore::setScriptConfigId},
      {"reversePromptConfigId", "settings.setReversePromptConfigId", &SettingsStore::setReversePromptConfigId},
      {"defaultComfyUiImageConfigId", "settings.setDefaultComfyUiImageConfigId",
       &SettingsStore::setDefaultComfyUiImageConfigId},
      {"imageConfigId", "settings.setImageConfigId", &SettingsStore::setImageConfigId},
      {"storyboardConfigId", "settings.setStoryboardConfigId", &SettingsStore::setStoryboardConfigId},
      {"sideViewConfigId", "settings.setSideViewConfigId", &SettingsStore::setSideViewConfigId},
      {"backViewConfigId", "settings.setBackViewConfigId", &SettingsStore::setBackViewConfigId},
      {"videoConfigId", "settings.setVideoConfigId", &SettingsStore::setVideoConfigId},
  };
  for (const auto& c : choices) {
    // The setter is copied into each handler, so every method calls its own row's setter; null
    // clears the choice.
    rpc.addLoop(c.method, [&s, setter = c.setter](const json& p) {
      (s.*setter)(requireTextOrNull(p, "configId"));
      return json(nullptr);
    });
  }
  // The list follows the order of SettingsStore::choiceKinds, not of the table above. Each entry
  // gets its method by matching on `field`.
  rpc.addLoop("settings.functionChoices", [](const json&) {
    json list = json::array();
    for (const auto& choice : SettingsStore::choiceKinds()) {
      const char* method = nullptr;
      for (const auto& c : choices)
        if (choice.field == c.field) method = c.method;
      list.push_back({{"field", choice.field}, {"method", method}, {"kinds", choice.kinds}});
    }
    return list;
  });

  // The field's text as typed, or a number; the store decides what that means.
  rpc.addLoop("settings.setAutoSaveInterval", [&s](const json& p) {
    // A string goes through autoSaveIntervalFromText, anything else must be an integer. The answer
    // is the interval the store then holds, so the UI shows what was kept.
    const json& v = requireMember(p, "autoSaveInterval");
    s.setAutoSaveInterval(v.is_string() ? SettingsStore::autoSaveIntervalFromText(v.get<std::string>())
                                        : requireInt(p, "autoSaveInterval"));
    return json{{"autoSaveInterval", s.autoSaveInterval()}};
  });
  rpc.addLoop("settings.setLastAutoSaveTime", [&s](const json& p) {
    s.setLastAutoSaveTime(requireTextOrNull(p, "lastAutoSaveTime"));
    return json(nullptr);
  });
  rpc.addLoop("settings.setActiveTab", [&s](const json& p) {
    s.setActiveTab(requireString(p, "activeTab"));  // one of the described tabs
    return json(nullptr);
  });
  rpc.addLoop("settings.setJianyingDraftsPath", [&s](const json& p) {
    s.setJianyingDraftsPath(requireTextOrNull(p, "jianyingDraftsPath"));
    return json(nullptr);
  });
  rpc.addLoop("settings.setDeveloperMode", [&s](const json& p) {
    s.setDeveloperMode(requireBool(p, "developerMode"));
    return json(nullptr);
  });
  rpc.addLoop("settings.setLayout", [&s](const json& p) {
    try {
      s.setLayout(requireObject(p, "changes"));
    } catch (const std::invalid_argument& e) {
      throw InvalidParams(e.what());
    }
    return json(nullptr);
  });
  rpc.addJob("settings.testConnection", [](const json& p, const CancelToken& cancel) {
    const ConnectionTestResult r = testConnection(configParam(p), cancel);
    // A failed test is still a result, not an error: r.ok only picks the notice's variant.
    return json{{"title", r.title},
                {"text", r.text},
                {"variant", r.ok ? "default" : "destructive"},
                {"status", r.status},
                {"url", r.url}};
  });
}

void registerAppConfigMethods(RpcRegistry& rpc, AppConfigStore& config, JobPool& jobs,
                              Scheduler& loop) {
  // Hands fetchConfig the pool and the loop and answers null at once, with nothing more in the
  // answer.
  rpc.addLoop("appConfig.fetchConfig", [&config, &jobs, &loop](const json&) {
    config.fetchConfig(jobs, loop);
    return json(nullptr);
  });
}

void registerVendorMethods(RpcRegistry& rpc) {
  rpc.addJob("vendor.banners", [](const json&, const CancelToken& cancel) {
    return fetchBanners(VendorClient(), cancel);
  });
  rpc.addJob("vendor.announcements", [](const json&, const CancelToken& cancel) {
    return fetchAnnouncements(VendorClient(), cancel);
  });
  rpc.addJob("vendor.homeArticles", [](const json& p, const CancelToken& cancel) {
    // limit defaults to 5 and sort to "desc". A fetch that yields no columns answers null.
    const int limit = p.contains("limit") ? static_cast<int>(requireInt(p, "limit")) : 5;
    auto columns = fetchHomeArticles(VendorClient(), limit, optionalString(p, "sort", "desc"), cancel);
    return columns ? std::move(*columns) : json(nullptr);
  });
}

}  // namespace tavrin
