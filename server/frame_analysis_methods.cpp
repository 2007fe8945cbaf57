/*
 * Registers video.analyzeFrames on the loop: it reads chapterId, shotId and an optional
 * videoPrompt, starts FrameAnalysis and answers the task id it returns.
 */
#include "server/frame_analysis_methods.h"

#include "core/pipeline/frame_analysis.h"
#include "server/rpc.h"

namespace tavrin {

void registerFrameAnalysisMethods(RpcRegistry& rpc, FrameAnalysis& analysis) {
  rpc.addLoop("video.analyzeFrames", [&analysis](const json& p) {
    const FrameAnalysisRequest request{requireString(p, "chapterId"), requireString(p, "shotId"),
                                       optionalString(p, "videoPrompt")};
    return json{{"taskId", analysis.analyze(request)}};
  });
}

}  // namespace tavrin
