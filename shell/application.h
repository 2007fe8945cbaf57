#pragma once
// One running Tavrin: the core's loop, pool, stores and persistence, the bridge, and (unless
// serving headless) the window. main() builds one and runs it.
#include <memory>

#include "core/assets/asset_store.h"
#include "core/assets/media_registry.h"
#include "core/assets/resource_store.h"
#include "core/tasks/task_manager.h"
#include "core/base/app_loop.h"
#include "core/pipeline/audio_batch_store.h"
#include "core/pipeline/audio_jobs.h"
#include "core/pipeline/frame_job.h"
#include "core/pipeline/frame_operations.h"
#include "core/pipeline/regeneration.h"
#include "core/pipeline/frame_analysis.h"
#include "core/pipeline/image_generation.h"
#include "core/pipeline/storyboard_store.h"
#include "core/pipeline/video_job.h"
#include "core/pipeline/view_jobs.h"
#include "core/api_workflow/provider_factory.h"
#include "core/base/event_bus.h"
#include "core/base/file_scope.h"
#include "core/base/job_pool.h"
#include "core/base/paths.h"
#include "shell/window_host.h"
#include "core/persistence/persistence.h"
#include "core/persistence/store.h"
#include "core/plugins/plugin_store.h"
#include "core/api_workflow/api_mapping_store.h"
#include "core/api_workflow/api_workflow_store.h"
#include "core/timeline/timeline_store.h"
#include "core/base/secrets.h"
#include "core/monitor/gpu_monitor.h"
#include "core/project/app_config_store.h"
#include "core/project/home_store.h"
#include "core/project/project_folders.h"
#include "core/project/project_switcher.h"
#include "core/project/settings_store.h"
#include "core/project/story_store.h"
#include "server/bridge_server.h"
#include "server/rpc.h"
#include "shell/close_controller.h"
#include "shell/command_line.h"

namespace tavrin {

class Application {
 public:
  explicit Application(const CommandLine& commandLine);
  ~Application();

  // Runs until the window closes (window mode) or SIGINT/SIGTERM (serve mode); returns the
  // process exit code.
  int run();

  // Flushes every store and stops the bridge and the loop. Safe to call more than once.
  void shutdown();

  // A fresh process with the same command line (crash screen, updates). Throws Error when no
  // window is there to restart into.
  void relaunch();

  const AppPaths& paths() const { return paths_; }
  BridgeServer& bridge() { return *bridge_; }
  RpcRegistry& rpc() { return *rpc_; }
  const StoreRegistry& stores() const { return stores_; }
  // Runs fn on the app loop, where store state may be read.
  template <class F>
  auto onLoop(F&& fn) {
    return loop_.invoke(std::forward<F>(fn));
  }

 private:
  void registerStores();
  // Keeps the storyboard store's script status current as the stores it is made of change.
  void followScriptStatus();
  // The frame jobs and operations of the shot editor.
  void makeFrameActions();
  // The shots' video clips.
  void makeVideoJobs();
  // "AI 智能重绘": its model calls and renders.
  void makeRegeneration();
  // The GPU gauges, following the ComfyUI endpoints of the settings.
  void makeGpuMonitor();
  // Voiced lines: the console's line and the chapter batch with its store.
  void makeVoice();
  void registerMethods();
  std::filesystem::path findUiDir() const;
  // Where POST /upload puts files until they are moved into a project.
  std::filesystem::path uploadDir() const { return paths_.dataDir / "uploads"; }
  int runServe();
  int runWindow();

  CommandLine commandLine_;
  AppPaths paths_;
  AppLoop loop_;
  JobPool pool_;
  EventBus events_;
  TaskManager taskManager_;
  FileScope scope_;
  std::unique_ptr<Persistence> persistence_;
  StoreRegistry stores_;
  std::unique_ptr<ProjectFolders> folders_;
  std::unique_ptr<StoryStore> stories_;
  std::unique_ptr<SecretBox> secrets_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<AppConfigStore> appConfig_;
  std::unique_ptr<HomeStore> home_;
  std::unique_ptr<PluginStore> plugins_;
  std::unique_ptr<ApiWorkflowStore> apiWorkflows_;
  std::unique_ptr<ApiMappingStore> apiMappings_;
  std::unique_ptr<TimelineStore> timeline_;
  std::unique_ptr<AssetStore> assets_;
  std::unique_ptr<ResourceStore> resources_;
  std::unique_ptr<MediaRegistry> media_;
  std::unique_ptr<ProviderFactory> providers_;
  std::unique_ptr<ImageServices> images_;
  std::unique_ptr<StoryboardStore> storyboard_;
  std::unique_ptr<FrameJobs> frameJobs_;
  std::unique_ptr<FrameOperations> frameOperations_;
  std::unique_ptr<Regeneration> regeneration_;
  std::unique_ptr<FrameAnalysis> frameAnalysis_;
  std::unique_ptr<ViewJobs> viewJobs_;
  std::unique_ptr<VideoJobs> videoJobs_;
  AudioServerMemory audioMemory_;
  std::unique_ptr<AudioBatchStore> audioBatch_;
  std::unique_ptr<AudioJobs> audioJobs_;
  std::unique_ptr<ProjectSwitcher> switcher_;
  std::unique_ptr<GpuMonitor> gpuMonitor_;
  std::vector<std::unique_ptr<Store>> ownedStores_;
  std::unique_ptr<RpcRegistry> rpc_;
  std::unique_ptr<WindowHost> window_;
  std::unique_ptr<CloseController> close_;
  std::unique_ptr<BridgeServer> bridge_;
  bool shutDown_ = false;
};

}  // namespace tavrin
