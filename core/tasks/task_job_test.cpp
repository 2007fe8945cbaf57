// The job protocol over the real app loop: a job thread reports, the loop owns the list.
#include "core/tasks/task_job.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/assets/asset_store.h"
#include "core/tasks/task_manager.h"
#include "core/base/app_loop.h"
#include "core/base/error.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Runs a real AppLoop on its thread with a ManualClock, so startTime is fixed and comparable; the
// AssetStore is the TaskList the jobs report to.
class TaskJobTest : public ::testing::Test {
 protected:
  void SetUp() override { loop.start(); }
  void TearDown() override { loop.stop(); }

  // The task as the loop sees it once everything posted before has run.
  json taskOnLoop(const std::string& id) {
    // Yields null when no task has the id, which the removal test relies on.
    return loop.invoke([&] {
      for (const auto& t : store.tasks())
        if (t["id"] == id) return t;
      return json(nullptr);
    });
  }

  ManualClock clock{1'700'000'000'000};
  AppLoop loop{clock};
  TaskManager manager;
  AssetStore store{loop, manager, nullptr};
};

TEST_F(TaskJobTest, AJobThreadCreatesReportsAndCompletesItsTask) {
  std::promise<std::string> created;
  std::promise<void> checked;
  // The job runs on its own thread; the two promises hold it after creation so the test sees the
  // first record before any step.
  std::thread job([&] {
    TaskJob task(store, {"shot-1", "分镜 #1 视频生成", "video", TaskKind::Video, "正在初始化..."});
    created.set_value(task.id());
    checked.get_future().wait();
    task.step("正在上传首帧...", 30);
    // 130 is clamped to 100, and succeed's own progress follows anyway.
    task.progress(130);
    task.succeed({{"progress", 100}, {"currentStep", "生成完成"}});
    // Dropped because the job has ended, so the final currentStep stays the success text.
    task.step("too late");
  });
  const std::string id = created.get_future().get();
  const json started = taskOnLoop(id);
  EXPECT_EQ(started, json({{"id", id}, {"assetId", "shot-1"}, {"assetName", "分镜 #1 视频生成"}, {"type", "video"},
                           {"kind", "video"}, {"status", "processing"}, {"progress", 0}, {"startTime", clock.nowMs()},
                           {"currentStep", "正在初始化..."}}));
  EXPECT_TRUE(manager.getSignal(id)) << "registered while it runs";
  checked.set_value();
  job.join();

  const json ended = taskOnLoop(id);
  EXPECT_EQ(ended["status"], "completed");
  EXPECT_EQ(ended["progress"], 100);
  EXPECT_EQ(ended["currentStep"], "生成完成");
  EXPECT_FALSE(manager.getSignal(id)) << "unregistered at the end";
}

TEST_F(TaskJobTest, CancellingFromTheQueueWakesTheJobAndItWritesItsOwnText) {
  std::promise<std::string> created;
  std::thread job([&] {
    TaskJob task(store, {"shot-2", "分镜 #2 首帧", "storyboard", TaskKind::StartFrame, "正在生成..."});
    created.set_value(task.id());
    try {
      // The job blocks on its token; cancelTask from the loop wakes it, and it then fails with its
      // own text.
      if (!task.token().waitFor(60s)) throw CancelledError();
      task.succeed();
    } catch (const std::exception& e) {
      task.fail(e, {}, json{{"error", "已取消"}});
    }
  });
  const std::string id = created.get_future().get();
  taskOnLoop(id);  // the task is in the list
  loop.invoke([&] { store.cancelTask(id); });
  job.join();
  const json t = taskOnLoop(id);
  EXPECT_EQ(t["status"], "error");
  // The job's own text is in the record rather than cancelTask's "User Cancelled", because the
  // job's final update is posted after it.
  EXPECT_EQ(t["error"], "已取消");
}

// The three constructors each post their task in order, so the first taskOnLoop also waits for all
// three to be listed.
TEST_F(TaskJobTest, JobsOfOneShotAreToldApartByKindAndCancelledOnlyThroughTheirTask) {
  TaskList& list = store;
  TaskJob frame(store, {"shot-4", "分镜 #4 首帧", "storyboard", TaskKind::StartFrame, "正在生成..."});
  TaskJob analysis(store, {"shot-4", "分镜 #4 反推提示词", "storyboard", TaskKind::ReversePrompt, "正在反推提示词..."});
  TaskJob elsewhere(store, {"shot-5", "分镜 #5 首帧", "storyboard", TaskKind::StartFrame, "正在生成..."});
  EXPECT_EQ(taskOnLoop(analysis.id())["kind"], "reversePrompt");
  const auto active = [&](const std::string& shot, TaskKind kind) {
    return loop.invoke([&] { return list.activeTask(shot, kind); });
  };
  // activeTask matches both the asset and the kind, so two busy jobs of one shot are told apart.
  EXPECT_EQ(active("shot-4", TaskKind::StartFrame), frame.id());
  EXPECT_EQ(active("shot-4", TaskKind::ReversePrompt), analysis.id());
  EXPECT_EQ(active("shot-4", TaskKind::EndFrame), std::nullopt);
  EXPECT_EQ(active("shot-5", TaskKind::StartFrame), elsewhere.id());

  loop.invoke([&] { list.cancelTask(analysis.id()); });
  EXPECT_TRUE(analysis.token().cancelled());
  EXPECT_FALSE(frame.token().cancelled()) << "the frame of the same shot goes on";
  EXPECT_FALSE(elsewhere.token().cancelled());
  // The cancelled task is no longer active although its job has not called fail, since cancelTask
  // marks it ended itself.
  EXPECT_EQ(active("shot-4", TaskKind::ReversePrompt), std::nullopt) << "a cancelled task has ended";

  frame.succeed();
  EXPECT_EQ(active("shot-4", TaskKind::StartFrame), std::nullopt);
  // A job that ended just before the cancel arrives keeps its end.
  loop.invoke([&] { list.cancelTask(frame.id()); });
  EXPECT_EQ(taskOnLoop(frame.id())["status"], "completed");
}

// A job's own members are in the task from its first appearance; they never replace the
// protocol's own.
TEST_F(TaskJobTest, AJobsOwnMembersAreInTheTaskFromTheStart) {
  // The `status` and `id` fields are ignored in favour of the protocol's own; `view` is kept.
  TaskJob task(store, {"ch-1", "阿明", "character", TaskKind::View, "开始生成...",
                       {{"view", "side"}, {"status", "completed"}, {"id", "mine"}}});
  const json t = taskOnLoop(task.id());
  EXPECT_EQ(t["view"], "side");
  EXPECT_EQ(t["status"], "processing");
  EXPECT_EQ(t["id"], task.id());
}

TEST_F(TaskJobTest, FailuresTellCancellationFromErrors) {
  const struct {
    std::string message;
    json expected;
  } cases[] = {
      {"Cancelled", {{"error", "已取消"}, {"currentStep", "已取消"}}},
      {"Cancelled by user", {{"error", "已取消"}, {"currentStep", "已取消"}}},
      {"用户取消了操作", {{"error", "已取消"}, {"currentStep", "已取消"}}},
      {"轮询已取消", {{"error", "已取消"}, {"currentStep", "已取消"}}},
      {"HTTP 500: 服务器错误", {{"error", "HTTP 500: 服务器错误"}, {"currentStep", "生成失败"}}},
  };
  // Each message gets both texts: the four cancellation messages pick onCancel, while the HTTP
  // error keeps `changes` with the message as its error.
  for (const auto& c : cases) {
    TaskJob task(store, {"shot-3", "分镜 #3 视频生成", "video", TaskKind::Video, "正在初始化..."});
    task.fail(c.message, {{"currentStep", "生成失败"}}, json{{"error", "已取消"}, {"currentStep", "已取消"}});
    const json t = taskOnLoop(task.id());
    EXPECT_EQ(t["status"], "error") << c.message;
    EXPECT_EQ(t["error"], c.expected["error"]) << c.message;
    EXPECT_EQ(t["currentStep"], c.expected["currentStep"]) << c.message;
  }
  // Without a text of its own the job keeps the message.
  TaskJob plain(store, {"a", "角色生成", "character", TaskKind::View, "正在生成..."});
  // No onCancel is given, so even a CancelledError writes its own message as the error.
  plain.fail(CancelledError("Cancelled by user"));
  EXPECT_EQ(taskOnLoop(plain.id())["error"], "Cancelled by user");
}

TEST_F(TaskJobTest, ARemovedTaskStaysGoneAndTheOuterTokenCancelsToo) {
  CancelSource call;
  std::string id;
  {
    TaskJob task(store, {"a", "场景生成", "scene", TaskKind::View, "正在生成..."}, call.token());
    id = task.id();
    taskOnLoop(id);
    // Removing the task cancels the job's token too; the later fail posts an update for an id no
    // longer listed, which changes nothing.
    loop.invoke([&] { store.removeTask(id); });
    EXPECT_TRUE(task.token().cancelled());
    task.fail("Cancelled");
  }
  EXPECT_EQ(taskOnLoop(id), json(nullptr));

  // The second job shares the untouched outer token; cancelling it reaches this job's own token.
  TaskJob other(store, {"b", "场景生成", "scene", TaskKind::View, "正在生成..."}, call.token());
  EXPECT_FALSE(other.token().cancelled());
  call.cancel();
  EXPECT_TRUE(other.token().cancelled());
  { TaskJob forgotten(store, {"c", "x", "scene", TaskKind::View, "y"}); id = forgotten.id(); }
  EXPECT_FALSE(manager.getSignal(id)) << "a job that never ended still unregisters";
}

}  // namespace
}  // namespace tavrin
