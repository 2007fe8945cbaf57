#pragma once
// The application configuration store ("app-config-storage"): the branding fetched from the
// vendor service at every start (name, logo, window icon, official website). Until the answer
// arrives the stored (or default) branding is shown.
#include <functional>
#include <memory>
#include <optional>

#include "core/base/cancel_token.h"
#include "core/persistence/store.h"
#include "core/project/vendor_client.h"

namespace tavrin {

class JobPool;
class Scheduler;

// The branding of a vendor answer: `app_name`, `theme_color` and `official_website_url` as
// sent (left out when absent); `app_logo` falls back to `window_icon_url`, `window_icon` to
// `app_logo`, both finally to "/logo.png".
json brandingFromAnswer(const json& answer);
// The branding used when the vendor service cannot be reached.
json defaultBranding();

class AppConfigStore : public Store {
 public:
  static constexpr const char* kPersistName = "app-config-storage";
  static constexpr const char* kStoreFile = "config";

  explicit AppConfigStore(VendorClient vendor = VendorClient());

  json snapshot() const override;
  void applyRestored(const json& state) override;

  const json& config() const { return config_; }
  bool isLoading() const { return isLoading_; }

  // Called on the loop after every change of `config`: the application applies it to the
  // window. Set it before the first fetch.
  std::function<void(const json& config)> onConfigChanged;

  // Sets isLoading, asks the vendor service on the job pool and applies the answer (or the
  // default branding) on the loop. Call on the loop. A cancelled fetch only clears isLoading.
  void fetchConfig(JobPool& jobs, Scheduler& loop, const CancelToken& cancel = {});

  // Lays a branding over the current configuration and clears isLoading. The website address
  // is the new one, else the old one, else the build's, always with a scheme.
  void applyBranding(const json& branding);

 private:
  void finishFetch(const std::optional<json>& branding);

  VendorClient vendor_;
  json config_;
  bool isLoading_ = false;
  // Lets a fetch that ends after the store is gone drop its result.
  std::shared_ptr<AppConfigStore*> self_ = std::make_shared<AppConfigStore*>(this);
};

}  // namespace tavrin
