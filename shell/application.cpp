/*
 * Builds and runs the whole program. The constructor resolves paths, opens the log, gives the file
 * scope its roots and starts the event loop. Then, on that loop, it creates and binds every store
 * and job service, registers all bridge methods and finally creates the bridge server. run()
 * starts the bridge and either hosts the window or waits for a signal; both paths end in
 * shutdown(), which stops the bridge, saves, cancels jobs, drains the pool and the loop, and
 * destroys the stores on the loop before stopping it. Many lambdas capture this and read members
 * that shutdown resets, and some of them check those pointers for null.
 */
#include "shell/application.h"

#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "core/base/build_settings.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "shell/branding.h"
#include "server/api_workflow_methods.h"
#include "server/native_methods.h"
#include "server/media_methods.h"
#include "core/timeline/source_length.h"
#include "server/plugin_methods.h"
#include "server/settings_methods.h"
#include "server/story_methods.h"
#include "server/timeline_methods.h"
#include "server/asset_methods.h"
#include "server/resource_methods.h"
#include "server/storyboard_methods.h"
#include "server/camera_methods.h"
#include "server/image_methods.h"
#include "server/frame_methods.h"
#include "server/frame_analysis_methods.h"
#include "server/regeneration_methods.h"
#include "core/pipeline/regeneration_options.h"
#include "server/view_methods.h"
#include "server/video_methods.h"
#include "core/pipeline/video_options.h"
#include "server/gpu_methods.h"
#include "server/audio_methods.h"
#include "core/pipeline/frame_options.h"
#include "server/first_paint.h"
#include "core/pipeline/storyboard_context.h"
#include "core/pipeline/storyboard_script_status.h"
#include "shell/app_methods.h"
#ifdef TAVRIN_HAS_WINDOW
#include "shell/window_loader.h"
#endif

// Handed to posix_spawn so the relaunched process keeps this process's environment.
extern char** environ;

namespace tavrin {

namespace {

// Finds the running binary through /proc/self/exe. If the link cannot be read, the current
// directory is used instead.
std::filesystem::path exeDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

// Two pool threads per hardware thread, with a minimum of 4. For example, 8 hardware threads give
// 16 pool threads, while a hardware_concurrency of 0 gives 4.
size_t poolSize() { return std::max(4u, std::thread::hardware_concurrency() * 2); }

}  // namespace

// The order of steps matters. The loop starts before Persistence and the registry receive it.
// Stores are built on the loop before the methods that use them are registered. The bridge comes
// last, so it starts with every method and store in place.
Application::Application(const CommandLine& commandLine)
    : commandLine_(commandLine),
      paths_(AppPaths::resolve({commandLine.dataDir, commandLine.documentsDir})),
      pool_(poolSize()) {
  log::init();
  // Whole request bodies and model answers (debug lines) are kept only here.
  const auto logFile = paths_.localDataDir / "logs" / "tavrin.log";
  try {
    // A log file that cannot be opened is only reported, and logging continues without the file.
    log::openFile(logFile);
  } catch (const std::exception& e) {
    log::error(fmt::format("Cannot open the log file {}: {}", logFile.string(), e.what()));
  }
  // A vendor address given on the command line replaces the built-in one before registerStores
  // starts the first config fetch.
  if (commandLine.vendorUrl) build::setVendorBaseUrl(*commandLine.vendorUrl);
  std::error_code ec;
  // A failure to create the folder is logged rather than thrown, so start-up goes on.
  std::filesystem::create_directories(paths_.dataDir, ec);
  if (ec)
    log::error(fmt::format("Cannot create the application data folder {}: {}",
                           paths_.dataDir.string(), ec.message()));

  // The UI may reach the projects root, the application data folders and, later, the draft
  // folder and files the user picks.
  scope_.addRoot(paths_.dataDir);
  scope_.addRoot(paths_.localDataDir);
  scope_.addRoot(paths_.documentsDir / "VantoraCreator");

  // The loop has to be running before the invoke below, which waits for its handler to run on the
  // loop.
  loop_.start();
  persistence_ = std::make_unique<Persistence>(loop_, paths_.dataDir);
  rpc_ = std::make_unique<RpcRegistry>(loop_, pool_);

#ifdef TAVRIN_HAS_WINDOW
  if (commandLine_.mode == CommandLine::Mode::window) {
    // The window's close request is posted to the loop, and the window is destroyed only when the
    // CloseController agrees. close_ is read when the posted task runs, not when the callback is
    // created.
    window_ = loadWindow([this] {
      loop_.post([this] {
        if (close_->requestClose()) window_->destroy();
      });
    });
  }
#endif
  // In every other case a default WindowHost is created, so window_ is never null after this line.
  if (!window_) window_ = std::make_unique<WindowHost>();

  // The controller's final step destroys the window.
  close_ = std::make_unique<CloseController>(loop_, *persistence_, events_,
                                             [this] { window_->destroy(); });

  // Stores are restored on the loop before anything can change them.
  loop_.invoke([this] { registerStores(); });
  // Registration runs after invoke has returned, so every store pointer the methods dereference is
  // already set.
  registerMethods();

  BridgeOptions options;
  options.port = commandLine_.port;
  // findUiDir falls back to a folder beside the binary when none is given.
  options.uiDir = findUiDir();
  options.uploadDir = uploadDir();
  // What the home page shows first; the settings (which hold the key) never ride in the page.
  options.bootStores = {StoryStore::kPersistName, AppConfigStore::kPersistName, HomeStore::kPersistName};
  // The first-paint cache is kept in the data folder as first-paint.json.
  options.firstPaint = std::make_shared<FirstPaintCache>(paths_.dataDir / "first-paint.json");
  // The upload folder joins the allowed roots before the bridge receives the scope.
  scope_.addRoot(options.uploadDir);
  bridge_ = std::make_unique<BridgeServer>(loop_, stores_, *rpc_, scope_, events_, options);
}

// shutdown returns at once when run() has already performed it.
Application::~Application() { shutdown(); }

// Runs on the loop. Each store is created, bound to persistence under its name and backing, then
// added to the registry. Stores that others use come first: folders before stories, secrets before
// settings and workflows, media before images.
void Application::registerStores() {
  folders_ = std::make_unique<ProjectFolders>(paths_.documentsDir);
  stories_ = std::make_unique<StoryStore>(loop_.clock(), folders_.get());
  persistence_->bind(*stories_, {StoryStore::kPersistName, Backing::storeFile, StoryStore::kStoreFile, {}});
  // A store-level request to save everything goes straight to persistence.
  stories_->requestSaveAll = [this] { persistence_->saveAllImmediately(); };
  stores_.add(*stories_);
  // The window always opens on the home page.
  stories_->setCurrentStory(std::nullopt);

  secrets_ = std::make_unique<SecretBox>(paths_.dataDir / "secret.key");
  settings_ = std::make_unique<SettingsStore>(*secrets_);
  persistence_->bind(*settings_, {SettingsStore::kPersistName, Backing::storeFile, SettingsStore::kStoreFile, {}});
  stores_.add(*settings_);

  // The timeline asks for the current project through a callback at each use, so it holds no copy
  // of the id.
  timeline_ = std::make_unique<TimelineStore>(folders_.get(), &loop_, [this] { return stories_->currentStoryId(); },
                                              &events_);
  persistence_->bind(*timeline_, {TimelineStore::kPersistName, Backing::storeFile, TimelineStore::kStoreFile, {}});
  stores_.add(*timeline_);

  assets_ = std::make_unique<AssetStore>(loop_, taskManager_, folders_.get(), &events_);
  persistence_->bind(*assets_, {AssetStore::kPersistName, Backing::storeFile, AssetStore::kStoreFile,
                                {"tasks", "currentFolderId"}});
  stores_.add(*assets_);
  // A picked asset shows its editor: a selected clip would keep the detail area for itself.
  assets_->onAssetSelected([this] { timeline_->selectClip(std::nullopt); });
  // Opening a project brings its timeline and its asset library (and clears the asset
  // selection). Going home keeps them, so late job results still reach the last project.
  // The files are read off the loop; the stores show them when the reads are answered.
  stories_->listen([this, last = stories_->currentStoryId()](const StorePatch&) mutable {
    if (stories_->currentStoryId() == last) return;
    // From home to project A, fromHome is set and the window is maximized. From A to B, B is
    // loaded and the window is left alone. From A to home, last becomes empty and the lambda
    // returns, leaving A's data loaded.
    const bool fromHome = !last;
    last = stories_->currentStoryId();
    if (!last) return;
    // The workspace opens maximized.
    if (fromHome) {
      // A window state change that fails is only logged, so the project still loads.
      try {
        window_->maximize();
      } catch (const std::exception& e) {
        log::error(std::string("Failed to set window state: ") + e.what());
      }
    }
    // Nothing of the last project stays selected.
    if (storyboard_) storyboard_->selectShot(std::nullopt);
    timeline_->loadProjectTimeline(*last);
    if (storyboard_) storyboard_->loadProjectShots(*last);
    try {
      // A failed asset load is logged, so it does not escape the listener.
      assets_->loadAssets(*last);
    } catch (const std::exception& e) {
      log::error(std::string("[AssetStore] cannot load the assets of the project: ") + e.what());
    }
  });

  resources_ = std::make_unique<ResourceStore>();
  // Resources are kept in localStorage-backed storage, limited to the fields persistedFields()
  // names.
  persistence_->bind(*resources_, {ResourceStore::kPersistName, Backing::localStorage, "",
                                   ResourceStore::persistedFields()});
  stores_.add(*resources_);
  media_ = std::make_unique<MediaRegistry>(*folders_, loop_, *resources_);

  appConfig_ = std::make_unique<AppConfigStore>();
  persistence_->bind(*appConfig_, {AppConfigStore::kPersistName, Backing::storeFile, AppConfigStore::kStoreFile, {}});
  stores_.add(*appConfig_);
  appConfig_->onConfigChanged = [this](const json& config) {
    applyBrandingToWindow(config, *window_, pool_);
  };
  // Branding is applied once from the stored config, and onConfigChanged applies it again on every
  // change after fetchConfig.
  applyBrandingToWindow(appConfig_->config(), *window_, pool_);
  appConfig_->fetchConfig(pool_, loop_);

  home_ = std::make_unique<HomeStore>();
  persistence_->bind(*home_, {HomeStore::kPersistName, Backing::storeFile, HomeStore::kStoreFile, {}});
  stores_.add(*home_);

  plugins_ = std::make_unique<PluginStore>();
  persistence_->bind(*plugins_, {PluginStore::kPersistName, Backing::localStorage, "", PluginStore::persistedFields()});
  stores_.add(*plugins_);

  // The workflow and mapping stores read persistence's workflow storage directly and load at once,
  // without binding a store file.
  apiWorkflows_ = std::make_unique<ApiWorkflowStore>(persistence_->apiWorkflows(), *secrets_, loop_.clock());
  stores_.add(*apiWorkflows_);
  apiWorkflows_->loadWorkflows();
  apiMappings_ = std::make_unique<ApiMappingStore>(persistence_->apiWorkflows());
  stores_.add(*apiMappings_);
  apiMappings_->loadMappings();

  // The aspect-ratio callback reads the current project at each call. It answers an empty string
  // on the home page or when the story is not found.
  providers_ = std::make_unique<ProviderFactory>(ProviderFactory::Deps{
      loop_, *apiMappings_, workflowFinderOnLoop(loop_, *apiWorkflows_),
      [this] {
        const auto& id = stories_->currentStoryId();
        const Story* story = id ? stories_->findStory(*id) : nullptr;
        return story ? story->aspectRatio : std::string();
      },
      // The runs' sockets and timers live on the app loop; their blocking steps go to the pool.
      ComfyUIProvider::Services{pool_, loop_.context().get_executor(),
                                pluginWorkflowFinderOnLoop(loop_, *plugins_), &scope_, {}}});

  images_ = std::make_unique<ImageServices>(ImageServices{
      *media_, taskManager_, &scope_, workflowFinderOnLoop(loop_, *apiWorkflows_),
      [this](const ApiConfig& config) { return providers_->getImageProvider(config); }, ImageHost(),
      build::defaultWebhookUrl()});

  // The storyboard reaches stories, assets and settings only through these callbacks, and each one
  // reads its store when called.
  StoryboardContext sb;
  useProjectStore(sb, *stories_);
  sb.characters = [this](const std::string& projectId) { return assets_->projectList(projectId, "characters"); };
  sb.scenes = [this](const std::string& projectId) { return assets_->projectList(projectId, "scenes"); };
  sb.addCharacter = [this](json r) { return assets_->addCharacter(std::move(r)); };
  sb.addScene = [this](json r) { return assets_->addScene(std::move(r)); };
  sb.scriptGenerator = [this]() -> std::shared_ptr<const ScriptGenerator> {
    const auto& id = settings_->scriptConfigId();
    const ApiConfig* config = id ? settings_->findApiConfig(*id) : nullptr;
    // With no script endpoint chosen or found, a null generator is returned rather than an error.
    if (!config) return nullptr;
    return providers_->getScriptProvider(*config, "storyboard_text");
  };
  sb.clearOtherSelections = [this] {
    timeline_->selectClip(std::nullopt);
    assets_->selectAsset(std::nullopt, std::nullopt);
  };
  sb.showStoryboardScreen = [this] { settings_->setActiveTab("storyboard"); };
  storyboard_ = std::make_unique<StoryboardStore>(loop_, pool_, events_, folders_.get(), std::move(sb));
  persistence_->bind(*storyboard_, {StoryboardStore::kPersistName, Backing::storeFile,
                                    StoryboardStore::kStoreFile, {}});
  stores_.add(*storyboard_);
  // Pending storyboard writes are flushed before every save-all, so a full save includes them.
  persistence_->beforeSaveAll([this] {
    if (storyboard_) storyboard_->flushWrites();
  });
  if (const auto& open = stories_->currentStoryId()) storyboard_->loadProjectShots(*open);
  // These helpers dereference storyboard_, settings_, plugins_ and the other stores, so they run
  // only after all of them exist.
  followScriptStatus();
  makeFrameActions();
  makeVideoJobs();
  makeRegeneration();
  frameAnalysis_ = std::make_unique<FrameAnalysis>(loop_, pool_, *storyboard_, *assets_, events_, *images_,
                                                   frameAnalysisContext(*settings_, *apiMappings_, *providers_));
  makeGpuMonitor();
  makeVoice();

  // A project switch waits on an immediate save of every store, and done is handed on as that
  // save's callback.
  switcher_ = std::make_unique<ProjectSwitcher>(*stories_, events_, [this](auto done) {
    persistence_->saveAllImmediately(std::move(done));
  });

#ifdef TAVRIN_TEST_HOOKS
  // Test builds only: a small persisted store that browser and window tests can change.
  auto test = std::make_unique<JsonStore>("test-storage", json{{"value", nullptr}});
  persistence_->bind(*test, {"test-storage", Backing::storeFile, "test", {}});
  stores_.add(*test);
  auto* store = test.get();
  rpc_->addLoop("test.set", [store](const json& p) {
    store->set(requireString(p, "field"), requireMember(p, "value"));
    return json(nullptr);
  });
  // No member points to the test store, so ownedStores_ keeps it alive until shutdown clears that
  // list first.
  ownedStores_.push_back(std::move(test));
#endif
}

// Builds the frame jobs, frame operations and view jobs, which share the assetList and
// findResource lambdas. findResource returns a copy of the record, so callers hold no pointer into
// the resource store.
void Application::makeFrameActions() {
  StoryboardContext projects;
  useProjectStore(projects, *stories_);
  auto assetList = [this](const std::string& projectId, const std::string& listName) {
    return assets_->projectList(projectId, listName);
  };
  auto findResource = [this](const std::string& id) -> std::optional<json> {
    const json* record = resources_->findResource(id);
    return record ? std::optional(*record) : std::nullopt;
  };
  FrameJobContext jobs;
  // Gives the owning project's id, aspect ratio and style prompt, or nothing when no story owns
  // the chapter.
  jobs.projectOfChapter = [this](const std::string& chapterId) -> std::optional<ImageProject> {
    const Story* story = stories_->findStoryOfChapter(chapterId);
    if (!story) return std::nullopt;
    return ImageProject{story->id, story->aspectRatio, story->stylePrompt};
  };
  // The project store's chapterIds callback is captured by value, and an unknown project gives an
  // empty list instead of nullopt.
  jobs.chapterIds = [chapterIds = projects.chapterIds](const std::string& projectId) {
    return chapterIds(projectId).value_or(std::vector<std::string>{});
  };
  jobs.assets = assetList;
  jobs.findResource = findResource;
  jobs.readSetup = [this] { return readImageSetup(*settings_, *apiMappings_, *stories_); };
  jobs.findWorkflow = [this](const std::string& id) { return plugins_->getWorkflow(id); };
  frameJobs_ = std::make_unique<FrameJobs>(loop_, pool_, *storyboard_, *assets_, events_, *images_, std::move(jobs));
  frameOperations_ = std::make_unique<FrameOperations>(
      loop_, *storyboard_, events_, *media_, uploadDir(),
      FrameOperationsContext{projects.projectOfChapter, assetList, findResource});

  ViewJobContext views;
  views.project = [this](const std::string& projectId) -> std::optional<ImageProject> {
    const Story* story = stories_->findStory(projectId);
    if (!story) return std::nullopt;
    return ImageProject{story->id, story->aspectRatio, story->stylePrompt};
  };
  views.currentProjectId = [this] { return stories_->currentStoryId(); };
  views.findResource = findResource;
  views.readSetup = [this] { return readImageSetup(*settings_, *apiMappings_, *stories_); };
  // The side, back and main image endpoints are read from settings at each call.
  views.readEndpoints = [this] {
    return ViewEndpoints{settings_->sideViewConfigId(), settings_->backViewConfigId(), settings_->imageConfigId()};
  };
  views.uploadDir = uploadDir();
  viewJobs_ = std::make_unique<ViewJobs>(loop_, pool_, *assets_, events_, *images_, std::move(views));
}

void Application::makeVideoJobs() {
  VideoJobContext context;
  context.projectOfChapter = [this](const std::string& chapterId) -> std::optional<ImageProject> {
    const Story* story = stories_->findStoryOfChapter(chapterId);
    if (!story) return std::nullopt;
    return ImageProject{story->id, story->aspectRatio, story->stylePrompt};
  };
  context.readSetup = [this] {
    return VideoSetup{settings_->apiConfigs(), settings_->videoConfigId(), apiMappings_->mappings(), std::nullopt};
  };
  // Asked from the job threads.
  context.findWorkflow = pluginWorkflowFinderOnLoop(loop_, *plugins_);
  videoJobs_ = std::make_unique<VideoJobs>(loop_, pool_, *storyboard_, *assets_, events_, *images_, std::move(context));
}

void Application::makeRegeneration() {
  RegenerationContext context;
  // The chosen script endpoint is tried first. Failing that, a mapping that takes over the
  // function gets a provider built from an empty ApiConfig. Otherwise an Error is thrown, with a
  // different message for image_understanding than for any other function.
  context.scriptProvider = [this](const std::string& functionId) -> std::shared_ptr<const ScriptGenerator> {
    const auto& id = settings_->scriptConfigId();
    if (const ApiConfig* config = id ? settings_->findApiConfig(*id) : nullptr)
      return providers_->getScriptProvider(*config, functionId);
    // A workflow mapped onto the function needs no endpoint of its own.
    const auto mapping = apiMappings_->getMapping(functionId);
    if (mapping && mapping->takesOver()) return providers_->getScriptProvider(ApiConfig{}, functionId);
    throw Error(functionId == "image_understanding" ? "无法调用视觉模型进行分析，请检查接口配置。"
                                                    : "无法调用语言模型生成提示词，请检查接口配置。");
  };
  context.readSetup = [this] { return readImageSetup(*settings_, *apiMappings_, *stories_); };
  regeneration_ = std::make_unique<Regeneration>(loop_, pool_, *assets_, events_, *images_, std::move(context));
}

void Application::makeGpuMonitor() {
  // The monitor runs on the loop's executor with blocking work on the pool. Its store is
  // registered with the others, and it follows the API endpoints again after each settings patch.
  gpuMonitor_ = std::make_unique<GpuMonitor>(loop_.context().get_executor(), pool_, events_);
  stores_.add(gpuMonitor_->store());
  settings_->listen([this](const StorePatch&) {
    // The checks cover patches that arrive after shutdown has reset either pointer.
    if (gpuMonitor_ && settings_) gpuMonitor_->follow(settings_->apiConfigs());
  });
  gpuMonitor_->follow(settings_->apiConfigs());
}

void Application::makeVoice() {
  audioBatch_ = std::make_unique<AudioBatchStore>();
  stores_.add(*audioBatch_);
  AudioJobContext context;
  context.projectOfChapter = [this](const std::string& chapterId) -> std::optional<std::string> {
    const Story* story = stories_->findStoryOfChapter(chapterId);
    return story ? std::optional(story->id) : std::nullopt;
  };
  context.characters = [this](const std::string& projectId) { return assets_->projectList(projectId, "characters"); };
  context.endpoints = [this] { return settings_->apiConfigs(); };
  context.defaultEndpointId = [this] { return settings_->imageConfigId(); };
  context.audioWorkflows = [this] {
    // Collects the audio-mode workflows from the dynamic list, then the custom list, keeping that
    // order and any repeats.
    std::vector<MappedWorkflow> audio;
    for (const auto* list : {&plugins_->dynamicWorkflows(), &plugins_->customWorkflows()})
      for (const MappedWorkflow& w : *list)
        if (w.mode == "audio") audio.push_back(w);
    return audio;
  };
  context.currentProjectId = [this] { return stories_->currentStoryId(); };
  audioJobs_ = std::make_unique<AudioJobs>(loop_, pool_, *storyboard_, *timeline_, *assets_, events_, *audioBatch_,
                                           AudioServices{*media_, &scope_, audioMemory_}, std::move(context));
}

void Application::followScriptStatus() {
  // One refresh serves three stores: a patch to settings, mappings or API workflows recomputes the
  // storyboard's script status. The last line computes it once for the starting state.
  auto refresh = [this](const StorePatch&) {
    if (!storyboard_ || !settings_ || !apiMappings_ || !apiWorkflows_) return;  // shutting down
    storyboard_->setScriptStatus(storyboardScriptStatus(*settings_, *apiMappings_, *apiWorkflows_));
  };
  settings_->listen(refresh);
  apiMappings_->listen(refresh);
  apiWorkflows_->listen(refresh);
  storyboard_->setScriptStatus(storyboardScriptStatus(*settings_, *apiMappings_, *apiWorkflows_));
}

// Runs on the calling thread after registerStores. The registrations capture references, or
// lambdas over this, that reach stores living until shutdown.
void Application::registerMethods() {
  registerAppMethods({*rpc_, *window_, *close_, *persistence_, events_, stores_, paths_,
                      [this] { relaunch(); }});
  registerStoryMethods(*rpc_, *stories_, *switcher_);
  registerHomeMethods(*rpc_, *home_);
  registerSettingsMethods(*rpc_, *settings_);
  registerTimelineMethods(*rpc_, *timeline_, *settings_, *resources_, pool_,
                          [this](const std::string& projectId) -> std::optional<ExportProject> {
                            const Story* story = stories_->findStory(projectId);
                            if (!story) return std::nullopt;
                            return ExportProject{folders_->projectFolder(projectId), story->aspectRatio, &scope_};
                          });
  registerAssetMethods(*rpc_, *assets_);
  registerResourceMethods(*rpc_, *resources_, *media_, uploadDir());
  registerStoryboardMethods(*rpc_, *storyboard_);
  registerCameraMethods(*rpc_, *storyboard_);
  registerImageMethods(*rpc_, *images_, [this] { return readImageSetup(*settings_, *apiMappings_, *stories_); }, pool_);
  registerFrameMethods(*rpc_, loop_, *frameJobs_, *frameOperations_,
                       [this] { return frameOptions(*settings_, *plugins_, *apiMappings_, *apiWorkflows_); });
  registerRegenerationMethods(*rpc_, pool_, *regeneration_,
                              [this] { return regenerationOptions(*settings_, *plugins_); });
  registerViewMethods(*rpc_, *viewJobs_);
  VideoMethodsContext video;
  video.options = [this] { return videoOptions(*settings_, *plugins_, *storyboard_, *apiMappings_, *apiWorkflows_); };
  video.findWorkflow = [this](const std::string& id) { return plugins_->getWorkflow(id); };
  video.currentProjectId = [this] { return stories_->currentStoryId(); };
  video.projectOfChapter = [this](const std::string& chapterId) -> std::optional<std::string> {
    const Story* story = stories_->findStoryOfChapter(chapterId);
    return story ? std::optional(story->id) : std::nullopt;
  };
  registerVideoMethods(*rpc_, *videoJobs_, *storyboard_, *timeline_, std::move(video));
  registerFrameAnalysisMethods(*rpc_, *frameAnalysis_);
  registerAudioMethods(*rpc_, *audioJobs_);
  registerAppConfigMethods(*rpc_, *appConfig_, pool_, loop_);
  registerPluginMethods(*rpc_, *plugins_);
  registerApiWorkflowMethods(*rpc_, *apiWorkflows_, *apiMappings_, events_);
  registerVendorMethods(*rpc_);
  registerNativeMethods(*rpc_, scope_);
  // Waveforms and video thumbnails for the timeline; the pictures' folder lies under the local
  // application data, an allowed root, so /media serves them.
  registerMediaMethods(*rpc_, scope_, paths_.localDataDir / "cache" / "thumbnails");
  // Placed sounds and videos take their sources' lengths, measured on the job pool.
  timeline_->measureSourcesWith({[this](std::function<void()> job) { pool_.post(std::move(job)); },
                                 [this](const std::string& src) { return measureSourceLength(src, scope_); }});
  registerGpuMethods(*rpc_, *gpuMonitor_);
}

// The command-line folder wins. After that come ui beside the binary and then ../share/tavrin/ui,
// each counting only if it holds index.html. When none matches, the first path is returned anyway.
std::filesystem::path Application::findUiDir() const {
  if (commandLine_.uiDir) return *commandLine_.uiDir;
  for (auto candidate : {exeDir() / "ui", exeDir() / ".." / "share" / "tavrin" / "ui"})
    if (std::filesystem::exists(candidate / "index.html")) return candidate;
  log::warn("The interface files were not found beside the program; pages will be empty");
  return exeDir() / "ui";
}

int Application::run() {
  bridge_->start();
  // The bridge starts before either mode runs, so the entry URL printed next is already being
  // served.
  if (window_->hasWindow()) return runWindow();
  return runServe();
}

int Application::runServe() {
  // Signals were blocked in main() before any thread started; wait for one here.
  std::cout << "Tavrin is ready at " << bridge_->entryUrl() << std::endl;
  // sigwait suspends this thread until SIGINT or SIGTERM arrives and stores the signal's number in
  // sig.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  sigwait(&set, &sig);
  log::info(fmt::format("Signal {} received, saving data...", sig));
  shutdown();
  return 0;
}

int Application::runWindow() {
  std::cout << "Tavrin is ready at " << bridge_->entryUrl() << std::endl;
  // window_->run returns when the window closes, and its code becomes the process result after
  // shutdown.
  const int rc = window_->run(bridge_->entryUrl());
  shutdown();
  return rc;
}

// Runs once, because shutDown_ turns the destructor's later call into a no-op. The steps run in
// this order: stop the bridge, save everything blocking, cancel jobs on the loop, join the pool,
// drain the loop, reset the stores on the loop, flush project writes, stop the loop, close the
// log.
void Application::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (bridge_) bridge_->stop();
  // A failed save is logged and shutdown carries on.
  if (persistence_ && !persistence_->saveAllBlocking())
    log::error("Some stores could not be saved before the end");
  // A storyboard request could hold the pool until its time limit.
  loop_.invoke([this] {
    if (storyboard_) storyboard_->cancelGeneration();
    if (frameJobs_) frameJobs_->cancelAll();
    if (regeneration_) regeneration_->cancelAll();
    if (viewJobs_) viewJobs_->cancelAll();
    if (videoJobs_) videoJobs_->cancelAll();
    if (frameAnalysis_) frameAnalysis_->cancelAll();
    if (gpuMonitor_) gpuMonitor_->stop();
    if (audioJobs_) audioJobs_->cancelAll();
  });
  // Jobs may still post to the loop or wait for it: let them end before the loop stops.
  pool_.join();
  // A job's end reaches the task list in two hops on the loop (its result, then the task), and
  // what the loop's running handler posts is queued behind anything posted from here until that
  // handler ends: empty rounds let those run before their stores go.
  loop_.invoke([] {});
  // Each invoke waits for its handler to run, so two empty rounds let the two hops queued ahead of
  // them finish first.
  loop_.invoke([] {});
  // The objects are reset on the loop, mostly before what they use: settings before providers,
  // storyboard before images and assets, stories last.
  loop_.invoke([this] {
    ownedStores_.clear();
    gpuMonitor_.reset();
    appConfig_.reset();
    plugins_.reset();
    apiMappings_.reset();
    apiWorkflows_.reset();
    settings_.reset();
    switcher_.reset();
    regeneration_.reset();
    viewJobs_.reset();
    frameAnalysis_.reset();
    audioJobs_.reset();
    audioBatch_.reset();
    frameOperations_.reset();
    frameJobs_.reset();
    videoJobs_.reset();
    storyboard_.reset();
    images_.reset();
    providers_.reset();
    media_.reset();
    resources_.reset();
    assets_.reset();
    timeline_.reset();
    stories_.reset();
  });
  // The last project files (and reads whose stores have gone) are done before the loop stops.
  if (folders_) folders_->flushWrites();
  // The log file is closed last, so messages written during shutdown still reach it.
  loop_.stop();
  log::closeFile();
}

// Without a window this throws. Otherwise it copies the original arguments into a null-terminated
// pointer array, and once every store has been saved it spawns /proc/self/exe with them and
// force-closes this window.
void Application::relaunch() {
  if (!window_->hasWindow())
    throw Error("Restart is not available without a window; reloading the page instead");
  std::vector<char*> argv;
  for (auto& a : commandLine_.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The new process starts once this one has written its stores.
  persistence_->saveAllImmediately([this, argv](bool, const std::string&) mutable {
    pid_t pid = 0;
    // The callback does not check the save's ok flag, so the spawn is attempted either way.
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
      log::error("Failed to relaunch: cannot start a new process");
      events_.notice("错误", "无法重新启动程序", "destructive");
      return;
    }
    // Only a successful spawn closes this window. On failure a notice is shown and this process
    // keeps running.
    close_->forceClose();
  });
}

}  // namespace tavrin
