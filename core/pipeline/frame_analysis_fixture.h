#pragma once
// For the frame analysis tests: the analysis over the storyboard store and task list of the frame
// job fixture, asking the chat simulator's model and uploading to the vendor simulator's image
// host. Notices are kept in order.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/build_settings.h"
#include "core/base/file_scope.h"
#include "core/llm/script_provider.h"
#include "core/pipeline/frame_analysis.h"
#include "core/pipeline/frame_job_fixture.h"
#include "tools/sim/chat_service.h"
#include "tools/sim/vendor_service.h"

namespace tavrin::test {

class FrameAnalysisFixture : public FrameJobFixture {
 public:
  FrameAnalysisFixture() {
    chat.start();
    vendor.start();
    scope.addRoot(dir.path());
    analysisImages = std::make_unique<ImageServices>(ImageServices{
        media, taskManager, &scope, {}, {}, ImageHost(vendor.baseUrl(), build::vendorSigningKey(), std::chrono::seconds(20)),
        ""});
    loop.invoke([this] {
      events.onNotice([this](const Notice& n) {
        std::lock_guard lock(noticesMutex);
        notices.push_back(n.title + (n.text.empty() ? "" : ": " + n.text));
      });
      FrameAnalysisContext context;
      context.model = [this]() -> AnalysisModel {
        if (noModel) throw Error(kNoAnalysisEndpoint);
        ApiConfig config;
        config.id = "vision";
        config.name = "视觉模型";
        config.provider = "openai";
        config.baseUrl = chat.baseUrl();
        config.apiKey = "sk-test";
        config.model = "sim-model";
        config.timeout = 20000;
        return AnalysisModel{config.name, config.model, std::make_shared<ScriptProvider>(config)};
      };
      analysis = std::make_unique<FrameAnalysis>(loop, pool, *storyboard, *assets, events, *analysisImages,
                                                 std::move(context));
    });
  }
  ~FrameAnalysisFixture() {
    loop.invoke([this] { analysis->cancelAll(); });
    pool.join();
    loop.invoke([this] { analysis.reset(); });
    chat.stop();
    vendor.stop();
  }

  std::string analyze(const std::string& shotId, const std::string& videoPrompt = "",
                      const std::string& chapterId = kChapter) {
    return loop.invoke([&] { return analysis->analyze({chapterId, shotId, videoPrompt}); });
  }
  std::vector<std::string> noticesSoFar() {
    std::lock_guard lock(noticesMutex);
    return notices;
  }
  // The last chat request's text and image addresses.
  json lastChatContent() const { return json::parse(chat.requests().back().body)["messages"].back()["content"]; }

  sim::ChatSim chat;
  sim::VendorSim vendor;
  FileScope scope;
  std::unique_ptr<ImageServices> analysisImages;
  std::unique_ptr<FrameAnalysis> analysis;
  bool noModel = false;  // read on the loop
  std::mutex noticesMutex;
  std::vector<std::string> notices;
};

}  // namespace tavrin::test
