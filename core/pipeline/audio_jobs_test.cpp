// Voicing shots against the ComfyUI simulator over real sockets: one line from the console
// (saved into its project, set on the shot, put on the timeline or replacing the shot's clip
// there), the reference upload per server, E6 under the name the server's node declares, the
// refusals made before anything is sent, a line waiting behind other work, cancelling our own
// prompt, a project switch meanwhile, and the chapter batch.
#include <gtest/gtest.h>

#include <mutex>

#include "core/base/local_media_url.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/comfyui/comfyui_client.h"
#include "core/pipeline/audio_jobs.h"
#include "core/pipeline/frame_operations.h"
#include "core/pipeline/image_job_fixture.h"
#include "core/pipeline/storyboard_store.h"
#include "core/testsupport/store_mirror.h"
#include "core/timeline/timeline_store.h"
#include "tools/sim/comfyui_outputs.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Chapter ids that build() maps to kProject and kOtherProject. Any other id has no project, so the
// jobs' projectOfChapter lookup finds nothing for it.
constexpr const char* kChapter = "c1";
constexpr const char* kOtherChapter = "c2";

// Fixture that owns the stores and the AudioJobs under test. The simulator, event loop, worker
// pool, folders and events it uses come from ImageJobFixture. Store and job calls are made inside
// loop.invoke. The job's context lambdas read the fixture's members on every call, so a test can
// change endpoints, defaultEndpoint or current between requests.
class AudioJobsTest : public ::testing::Test, public test::ImageJobFixture {
 protected:
  // Only character zs gets a reference voice, a half-second WAV written into kProject's audio
  // folder. Character ls has no audioUrl, which lets the refusal tests reach
  // kNeedsReferenceMessage. The stores are built on the loop, then kProject is opened so its
  // timeline is loaded before any test runs.
  AudioJobsTest() {
    endpoints = {comfyEndpoint()};
    folders.ensureProjectFolders(kProject);
    const auto voice = folders.mediaFolder(kProject, MediaKind::audio) / "voice.wav";
    writeFileAtomic(voice, sim::makeWav(0.5));
    characters = {{{"id", "zs"}, {"name", "张三"}, {"audioUrl", localMediaUrl(voice)}},
                  {{"id", "ls"}, {"name", "李四"}}};
    // Notices are kept as "title|text" so noticed() can match both parts with one string. The
    // mutex guards the list because noticed() reads it from the test thread.
    events.onNotice([this](const Notice& n) {
      std::lock_guard lock(noticeMutex);
      notices.push_back(n.title + "|" + n.text);
    });
    loop.invoke([this] { build(); });
    showProject(kProject);
  }
  // Teardown order matters. Jobs are cancelled on the loop, then the pool is joined so no worker
  // still runs against a store. AudioJobs is reset before the stores it was given references to.
  ~AudioJobsTest() override {
    loop.invoke([this] { jobs->cancelAll(); });
    pool.join();
    loop.invoke([this] {
      jobs.reset();
      timeline.reset();
      storyboard.reset();
      assets.reset();
    });
  }

  // Opening a project sets `current`, which both the timeline store and the jobs' currentProjectId
  // read, and loads that project's timeline. Pending timeline writes are flushed and the loop is
  // round-tripped before checking which project is loaded.
  void showProject(const std::string& projectId) {
    loop.invoke([&] {
      current = projectId;
      timeline->loadProjectTimeline(projectId);
    });
    timeline->flushProjectWrites();
    loop.invoke([] {});
    ASSERT_EQ(loop.invoke([&] { return timeline->loadedProjectId(); }), projectId);
  }
  void setShots(const std::string& chapterId, json shots) {
    loop.invoke([&] { storyboard->setShots(chapterId, std::move(shots)); });
  }
  // The shot is copied inside the loop because findShot returns a pointer into the storyboard
  // store. A missing shot yields a null json.
  json shot(const std::string& id, const std::string& chapterId = kChapter) {
    return loop.invoke([&] {
      const json* s = findShot(*storyboard, chapterId, id);
      return s ? *s : json();
    });
  }
  // Requests without a chapter go to kChapter. An Error thrown by generateLine comes back through
  // loop.invoke to the caller, where the refusal tests catch it.
  std::string generate(AudioLineRequest r) {
    if (r.chapterId.empty()) r.chapterId = kChapter;
    return loop.invoke([&] { return jobs->generateLine(r); });
  }
  // The clips of the first audio track.
  std::vector<Clip> audioClips() {
    // Clips are copied by value so tests can read them off the loop.
    return loop.invoke([&] {
      std::vector<Clip> out;
      for (const TrackPtr& t : timeline->tracks())
        if (t->type == "audio") {
          for (const ClipPtr& c : t->clips) out.push_back(*c);
          break;
        }
      return out;
    });
  }
  // Each reference-audio upload leaves one file named audio_ref_* in the server's input folder.
  // The count therefore tells how many times this server was sent a reference.
  static int uploads(const sim::ComfyUiSim& server) {
    int n = 0;
    for (const auto& f : std::filesystem::directory_iterator(server.dataDir() / "input"))
      n += f.path().filename().string().starts_with("audio_ref_");
    return n;
  }
  bool noticed(const std::string& line) {
    std::lock_guard lock(noticeMutex);
    return std::find(notices.begin(), notices.end(), line) != notices.end();
  }
  // Polls every 10 ms for up to 1000 tries, about ten seconds, then asserts with `what` as the
  // message. A failed assertion returns only from this helper.
  template <class F>
  void waitFor(F done, const char* what) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(done()) << what;
  }
  // The prompt ids waiting in the simulator's queue, asked through a fresh client.
  std::vector<std::string> pending() { return ComfyUiClient(comfy.baseUrl()).queue().pending; }

  // Returned by the jobs' characters lookup for kProject only; any other project gets an empty
  // list.
  json characters = json::array();
  std::vector<ApiConfig> endpoints;
  // Names the endpoint used when a request carries no configId. The refusal test sets it per case,
  // nullopt included.
  std::optional<std::string> defaultEndpoint = "comfy";
  std::optional<std::string> current;
  // Left empty, so the jobs see no user audio workflows.
  std::vector<MappedWorkflow> workflows;
  std::mutex noticeMutex;
  std::vector<std::string> notices;
  AudioServerMemory memory;
  std::unique_ptr<StoryboardStore> storyboard;
  std::unique_ptr<TimelineStore> timeline;
  // The chapter batch's state. Tests read its snapshot and its active and visible flags on the
  // loop.
  AudioBatchStore batch;
  std::unique_ptr<AudioJobs> jobs;

 private:
  // Runs on the loop, called from the constructor. The chapter-to-project map is local, so both
  // lookups capture it by copy. chapterIds returns an empty list rather than nullopt for a project
  // with no chapters.
  void build() {
    std::map<std::string, std::string> chapterProject = {{kChapter, kProject}, {kOtherChapter, kOtherProject}};
    StoryboardContext context;
    context.projectOfChapter = [chapterProject](const std::string& chapterId) -> std::optional<std::string> {
      auto it = chapterProject.find(chapterId);
      return it == chapterProject.end() ? std::nullopt : std::optional(it->second);
    };
    context.chapterIds = [chapterProject](const std::string& projectId) -> std::optional<std::vector<std::string>> {
      std::vector<std::string> ids;
      for (const auto& [chapter, project] : chapterProject)
        if (project == projectId) ids.push_back(chapter);
      return ids;
    };
    storyboard = std::make_unique<StoryboardStore>(loop, pool, events, &folders, context);
    assets = std::make_unique<AssetStore>(loop, taskManager, nullptr, &events);
    // The timeline store asks for the open project through `current`, the same member showProject
    // sets.
    timeline = std::make_unique<TimelineStore>(&folders, &loop, [this] { return current; }, &events);
    AudioJobContext jobContext;
    jobContext.projectOfChapter = context.projectOfChapter;
    jobContext.characters = [this](const std::string& projectId) {
      return projectId == kProject ? characters : json::array();
    };
    jobContext.endpoints = [this] { return endpoints; };
    jobContext.defaultEndpointId = [this] { return defaultEndpoint; };
    jobContext.audioWorkflows = [this] { return workflows; };
    jobContext.currentProjectId = [this] { return current; };
    AudioServices services{media, nullptr, memory, 10ms};
    jobs = std::make_unique<AudioJobs>(loop, pool, *storyboard, *timeline, *assets, events, batch, services,
                                       std::move(jobContext));
  }
};

// Looks a preset up by name; an unknown name gives all-zero weights.
EmotionValues preset(const std::string& name) {
  for (const auto& p : emotionPresets())
    if (p.name == name) return p.values;
  return {};
}

// The speaker prefix is dropped both from what is sent (node 27's text) and from the dialogue
// saved back on the shot. The 悲伤 preset's vector, with 1 at index 2, is stored on the shot and
// reaches node 47 as Sad.
TEST_F(AudioJobsTest, LineIsSpokenSavedSetOnTheShotAndItsClipReplaced) {
  setShots(kChapter, json::array({{{"id", "s1"}, {"chapterId", kChapter}, {"sequence", 1}, {"characterIds", {"zs"}},
                                   {"dialogue", "张三：你好啊"}, {"videoStatus", "pending"}}}));
  const std::string task = generate({.shotId = "s1", .text = "张三：你好啊", .values = preset("悲伤"), .preset = "悲伤"});
  const json t = finished(task);
  ASSERT_EQ(t["status"], "completed") << t.dump();
  EXPECT_EQ(t["type"], "audio");
  EXPECT_EQ(t["kind"], "audio");
  EXPECT_EQ(t["assetName"], "语音: 你好啊");
  const json s = shot("s1");
  EXPECT_EQ(s["dialogue"], "你好啊");
  EXPECT_EQ(s["audioStatus"], "completed");
  EXPECT_EQ(s["audioEmotion"]["values"], json({0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_NEAR(s["audioDuration"].get<double>(), 0.6, 0.05);  // three characters of speech
  const std::string path = pathFromLocalMediaUrl(s["audioUrl"]);
  EXPECT_TRUE(path.starts_with((folders.mediaFolder(kProject, MediaKind::audio)).string())) << path;
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(t["resultUrl"], s["audioUrl"]);
  // 悲伤 raises Sad; the sixth weight goes under the node's own `Low`.
  const json emotions = lastComfyPrompt()["47"]["inputs"];
  EXPECT_EQ(emotions["Sad"], 1);
  EXPECT_EQ(emotions["Angry"], 0);
  EXPECT_FALSE(emotions.contains("Love"));
  EXPECT_EQ(lastComfyPrompt()["27"]["inputs"]["text"], "你好啊");
  // The first line for a shot with no clip adds one clip on the audio track. The clip is named
  // after the spoken text and is as long as the audio.
  std::vector<Clip> clips = audioClips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].shotId, "s1");
  EXPECT_EQ(clips[0].src, s["audioUrl"]);
  EXPECT_EQ(clips[0].name, "你好啊");
  EXPECT_EQ(clips[0].type, "audio");
  EXPECT_NEAR(clips[0].duration, 0.6, 0.05);
  EXPECT_TRUE(noticed("语音生成成功|已追加到时间轴末尾"));

  // Again, longer and with E6 at 1.4 (the slider's end): the same upload, the clip replaced.
  EmotionValues low{};
  low[5] = 1.4;
  // The second line goes to the same server with the same speaker, so the reference upload is
  // reused and the count stays at one.
  ASSERT_EQ(finished(generate({.shotId = "s1", .text = "我们明天再见吧好吗", .values = low}))["status"], "completed");
  EXPECT_EQ(lastComfyPrompt()["47"]["inputs"]["Low"], 1.4);
  EXPECT_EQ(uploads(comfy), 1);
  // The shot's clip is swapped in place. There is still one clip at start 0, now with the new file
  // and the longer length: 1.8 against 0.6 for the shorter line.
  clips = audioClips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].src, shot("s1")["audioUrl"]);
  EXPECT_NE(clips[0].src, s["audioUrl"]);
  EXPECT_NEAR(clips[0].duration, 1.8, 0.05);
  EXPECT_EQ(clips[0].startTime, 0);
}

// The second simulator's emotion node declares Love where the default node declares Low. The sixth
// weight must follow each server's declared names.
TEST_F(AudioJobsTest, EachServerGetsItsOwnUploadAndItsOwnEmotionNames) {
  sim::ComfyUiSimOptions o = fastComfy();
  o.emotionLove = true;
  sim::ComfyUiSim older(o);
  older.start();
  ApiConfig second = comfyEndpoint();
  second.id = "older";
  second.baseUrl = older.baseUrl();
  endpoints.push_back(second);
  setShots(kChapter, json::array({{{"id", "s1"}, {"chapterId", kChapter}, {"sequence", 1}, {"characterIds", {"zs"}},
                                   {"dialogue", "走吧"}, {"videoStatus", "pending"}}}));
  EmotionValues low{};
  low[5] = 0.7;
  // The two runs on "older" check that its upload happens once, while the run on "comfy" gets its
  // own separate upload.
  for (const char* server : {"comfy", "older", "older"}) {
    SCOPED_TRACE(server);
    ASSERT_EQ(finished(generate({.shotId = "s1", .text = "走吧", .values = low, .configId = server}))["status"],
              "completed");
  }
  EXPECT_EQ(uploads(comfy), 1);
  EXPECT_EQ(uploads(older), 1);
  // The third element of a history entry's prompt is the graph that was sent, here the last one
  // sent to the older server.
  const json sent = test::lastComfyHistoryEntry(older.baseUrl())["prompt"][2]["47"]["inputs"];
  EXPECT_EQ(sent["Love"], 0.7);
  EXPECT_FALSE(sent.contains("Low"));
  older.stop();
}

// Every case must throw Error with its message before anything reaches the server. That means no
// prompt in history, no upload and no task in the asset store. The shot also keeps its old
// audioUrl and gets no audioStatus.
TEST_F(AudioJobsTest, RefusedBeforeAnythingIsSent) {
  setShots(kChapter, json::array({{{"id", "s1"}, {"chapterId", kChapter}, {"sequence", 1}, {"characterIds", json::array()},
                                   {"dialogue", "李四：嗯"}, {"audioUrl", "old.wav"}, {"videoStatus", "pending"}}}));
  struct Case {
    AudioLineRequest request;
    std::optional<std::string> defaultEndpoint;
    std::string message;
  };
  // In order: a named speaker with nothing after the colon, blank text, a speaker without
  // reference audio, a line whose shot and text name no one, no default endpoint, and a configId
  // not among the endpoints.
  const std::vector<Case> cases = {
      {{.shotId = "s1", .text = "张三：", .characterId = "zs"}, "comfy", "对白内容为空"},
      {{.shotId = "s1", .text = "  "}, "comfy", "对白内容为空"},
      {{.shotId = "s1", .text = "李四：嗯", .characterId = "ls"}, "comfy", kNeedsReferenceMessage},
      {{.shotId = "s1", .text = "嗯"}, "comfy", kNeedsReferenceMessage},  // no speaker at all
      {{.shotId = "s1", .text = "嗯", .characterId = "zs"}, std::nullopt, "请在设置中配置 ComfyUI API"},
      {{.shotId = "s1", .text = "嗯", .characterId = "zs", .configId = "gone"}, "comfy", "请在设置中配置 ComfyUI API"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Read through jobContext at each request, so setting it here switches the case.
    defaultEndpoint = c.defaultEndpoint;
    try {
      generate(c.request);
      ADD_FAILURE() << "started";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_TRUE(test::comfyHistory(comfy.baseUrl()).empty());
  EXPECT_EQ(uploads(comfy), 0);
  EXPECT_TRUE(loop.invoke([&] { return assets->tasks().empty(); }));
  EXPECT_EQ(shot("s1")["audioUrl"], "old.wav");
  EXPECT_FALSE(shot("s1").contains("audioStatus"));
}

// The timeout covers only the time a prompt runs. Held in the queue for three times the 500 limit,
// the task is still processing. A 1000 ms run, however, is stopped and the line fails.
TEST_F(AudioJobsTest, WaitingBehindOtherWorkIsNotLateButRunningTooLongIs) {
  // Well above one run of the simulator on a busy machine, well below the waits below.
  endpoints[0].timeout = 500;
  setShots(kChapter, json::array({{{"id", "s1"}, {"chapterId", kChapter}, {"sequence", 1}, {"characterIds", {"zs"}},
                                   {"dialogue", "走吧"}, {"videoStatus", "pending"}}}));
  // holdQueue keeps prompts pending on the simulator until it is turned off.
  comfy.setOptions({{"holdQueue", true}});
  const std::string taskId = generate({.shotId = "s1", .text = "走吧"});
  waitFor([&] { return pending().size() == 1; }, "queued");
  std::this_thread::sleep_for(1500ms);  // three times the limit, all of it waiting
  EXPECT_EQ(task(taskId)["status"], "processing");
  comfy.setOptions({{"holdQueue", false}});
  EXPECT_EQ(finished(taskId)["status"], "completed");

  // Running longer than the limit: our prompt is stopped and the line fails.
  comfy.setOptions({{"workMs", 1000}});
  const json late = finished(generate({.shotId = "s1", .text = "再走"}));
  EXPECT_EQ(late["status"], "error");
  EXPECT_EQ(late["error"], "音频生成超时");
  // The late prompt ends up in history with an error status, so the server's run was stopped, not
  // just abandoned by the job.
  waitFor([&] { return test::comfyHistory(comfy.baseUrl()).size() == 2; }, "the late prompt ended");
  EXPECT_EQ(test::lastComfyHistoryEntry(comfy.baseUrl())["status"]["status_str"], "error");
  EXPECT_EQ(shot("s1")["audioStatus"], "failed");
}

// A foreign prompt, submitted under another client id, waits alongside ours. Cancelling the task
// must remove only ours from the queue. The shot keeps its old audio and is marked failed.
TEST_F(AudioJobsTest, CancelTakesOurWaitingPromptOffTheServerAndKeepsTheOldAudio) {
  setShots(kChapter, json::array({{{"id", "s1"}, {"chapterId", kChapter}, {"sequence", 1}, {"characterIds", {"zs"}},
                                   {"dialogue", "走吧"}, {"audioUrl", "old.wav"}, {"videoStatus", "pending"}}}));
  comfy.setOptions({{"holdQueue", true}});
  // Someone else's prompt waits too and must stay.
  const ComfyUiClient other(comfy.baseUrl());
  const std::string name = other.uploadFile(sim::makeWav(0.5), "theirs.wav", "audio/wav");
  const std::string theirs = other.submitPrompt("them", buildSpeechGraph({.referenceAudioFilename = name, .text = "他们的"})).promptId;
  const std::string task = generate({.shotId = "s1", .text = "走吧"});
  waitFor([&] { return pending().size() == 2; }, "queued");
  // Cancellation goes through the asset store, using the same task id that generate returned.
  loop.invoke([&] { assets->cancelTask(task); });
  const json t = finished(task);
  EXPECT_EQ(t["status"], "error");
  EXPECT_EQ(t["error"], "已取消");
  waitFor([&] { return pending().size() == 1; }, "ours removed");
  EXPECT_EQ(pending(), std::vector<std::string>{theirs});
  EXPECT_EQ(shot("s1")["audioUrl"], "old.wav");
  EXPECT_EQ(shot("s1")["audioStatus"], "failed");
}

// The line is requested while kProject is open and finishes after kOtherProject is opened. The
// file still lands in kProject's audio folder. audioClips reads the timeline now loaded, so its
// emptiness shows nothing was added to the other project.
TEST_F(AudioJobsTest, LineStaysWithItsProjectWhenAnotherOpensMeanwhile) {
  setShots(kChapter, json::array({{{"id", "s1"}, {"chapterId", kChapter}, {"sequence", 1}, {"characterIds", {"zs"}},
                                   {"dialogue", "走吧"}, {"videoStatus", "pending"}}}));
  comfy.setOptions({{"holdQueue", true}});
  const std::string task = generate({.shotId = "s1", .text = "走吧"});
  waitFor([&] { return pending().size() == 1; }, "queued");
  showProject(kOtherProject);
  comfy.setOptions({{"holdQueue", false}});
  ASSERT_EQ(finished(task)["status"], "completed");
  const std::string path = pathFromLocalMediaUrl(shot("s1")["audioUrl"]);
  EXPECT_TRUE(path.starts_with(folders.mediaFolder(kProject, MediaKind::audio).string())) << path;
  EXPECT_TRUE(audioClips().empty());  // the other project's timeline is left alone
}

// Shots s1 to s5 carry lines; s3's has nothing after the colon, and s6 is blank. generateChapter
// counts five lines, leaving s6 out, and voices them one at a time in sequence order. s3 fails
// without being sent, giving four done and one failed.
TEST_F(AudioJobsTest, ChapterBatchVoicesLinesInTurnAndCountsTheOneWithNothingToSay) {
  json shots = json::array();
  const std::vector<std::string> lines = {"张三：一二", "张三：二三", "张三：", "张三：四五", "张三：五六"};
  for (size_t i = 0; i < lines.size(); ++i)
    shots.push_back({{"id", "s" + std::to_string(i + 1)}, {"chapterId", kChapter}, {"sequence", i + 1},
                     {"characterIds", {"zs"}}, {"dialogue", lines[i]}, {"videoStatus", "pending"}});
  shots[2]["audioUrl"] = "old-3.wav";
  // s5 has no characterIds, so its speaker is found by the name before the colon.
  shots[4]["characterIds"] = json::array();  // spoken by the character its dialogue names
  // s1's stored weights are what gets sent, seen as Happy at 1 in the first prompt.
  shots[0]["audioEmotion"] = {{"values", {1, 0, 0, 0, 0, 0, 0, 0}}};
  shots.push_back({{"id", "s6"}, {"chapterId", kChapter}, {"sequence", 6}, {"characterIds", {"zs"}}, {"dialogue", "  "},
                   {"videoStatus", "pending"}});
  setShots(kChapter, shots);
  // The first shot already has its clip on the audio track.
  loop.invoke([&] {
    Clip clip;
    clip.name = "旧";
    clip.duration = 9;
    clip.type = "audio";
    clip.src = "old-1.wav";
    clip.shotId = "s1";
    // The clip goes on the second track, which is the audio track audioClips reads. The batch must
    // replace this clip rather than add another.
    timeline->addClip(timeline->tracks()[1]->id, clip);
  });
  json mirror;
  loop.invoke([&] { test::followPatches(batch, mirror); });
  EXPECT_EQ(loop.invoke([&] { return jobs->generateChapter(kChapter); }), 5);
  // Called while the first batch is still active.
  EXPECT_THROW(loop.invoke([&] { return jobs->generateChapter(kChapter); }), Error);  // one batch at a time
  waitFor([&] { return !loop.invoke([&] { return batch.active(); }); }, "batch ended");
  EXPECT_TRUE(noticed("批量生成完成|成功: 4, 失败: 1"));
  const json state = loop.invoke([&] { return batch.snapshot(); });
  EXPECT_EQ(state["completed"], 4);
  EXPECT_EQ(state["total"], 5);
  EXPECT_TRUE(state["visible"]);
  std::vector<std::string> states;
  for (const json& e : state["entries"]) states.push_back(e["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"done", "done", "failed", "done", "done"}));
  EXPECT_EQ(state["entries"][0]["label"], "张三：一二");

  // One at a time, in order; the line with nothing to say was never sent.
  std::vector<std::string> spoken;
  for (const json& p : comfyPrompts()) spoken.push_back(p["27"]["inputs"]["text"]);
  EXPECT_EQ(spoken, (std::vector<std::string>{"一二", "二三", "四五", "五六"}));
  EXPECT_EQ(comfyPrompts()[0]["47"]["inputs"]["Happy"], 1);  // the shot's stored weights
  EXPECT_EQ(comfyPrompts()[1]["47"]["inputs"]["Neutral"], 1);
  EXPECT_EQ(shot("s3")["audioUrl"], "old-3.wav");
  EXPECT_FALSE(shot("s3").contains("audioStatus"));
  EXPECT_EQ(shot("s1")["dialogue"], "张三：一二");  // the batch keeps the dialogue as written
  EXPECT_EQ(shot("s4")["audioStatus"], "completed");

  // Expects one clip per voiced shot, each pointing at that shot's new audio. s3 gets none, and
  // s1's earlier clip is not duplicated.
  std::map<std::string, int> clipsOfShot;
  for (const Clip& c : audioClips()) {
    clipsOfShot[c.shotId.value_or("")]++;
    EXPECT_EQ(c.src, shot(*c.shotId)["audioUrl"]);
  }
  EXPECT_EQ(clipsOfShot, (std::map<std::string, int>{{"s1", 1}, {"s2", 1}, {"s4", 1}, {"s5", 1}}));
  EXPECT_NEAR(audioClips()[0].duration, 0.5, 0.05);  // replaced: the new length, not 9
}

// A chapter with only blank dialogue is refused first. Once it has a line, removing the audio
// track gives the second refusal. Neither refusal shows the batch panel.
TEST_F(AudioJobsTest, ChapterBatchRefusals) {
  setShots(kChapter, json::array({{{"id", "s1"}, {"chapterId", kChapter}, {"sequence", 1}, {"dialogue", " "},
                                   {"characterIds", json::array()}, {"videoStatus", "pending"}}}));
  // Returns the refusal's message, or an empty string when generateChapter did not throw.
  auto refusal = [&] {
    try {
      loop.invoke([&] { return jobs->generateChapter(kChapter); });
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(refusal(), "本章节没有检测到对白");
  setShots(kChapter, json::array({{{"id", "s1"}, {"chapterId", kChapter}, {"sequence", 1}, {"dialogue", "张三：好"},
                                   {"characterIds", json::array()}, {"videoStatus", "pending"}}}));
  loop.invoke([&] { timeline->removeTrack(timeline->tracks()[1]->id); });
  EXPECT_EQ(refusal(), "未找到音频轨道");
  EXPECT_FALSE(loop.invoke([&] { return batch.visible(); }));
}

}  // namespace
}  // namespace tavrin
