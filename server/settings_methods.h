#pragma once
// Bridge methods of the settings store (settings.<action>), the application configuration
// (appConfig.fetchConfig) and the vendor service's home-page content (vendor.*).
namespace tavrin {

class RpcRegistry;
class SettingsStore;
class AppConfigStore;
class JobPool;
class Scheduler;

void registerSettingsMethods(RpcRegistry& rpc, SettingsStore& settings);
void registerAppConfigMethods(RpcRegistry& rpc, AppConfigStore& config, JobPool& jobs,
                              Scheduler& loop);
void registerVendorMethods(RpcRegistry& rpc);

}  // namespace tavrin
