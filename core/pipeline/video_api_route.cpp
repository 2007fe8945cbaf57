#include "core/base/error.h"
#include "core/pipeline/video_request.h"

namespace tavrin {

VideoClipSource runApiWorkflowVideo(const ApiMapping&, const VideoRequest&, const VideoRouteContext&) {
  throw Error("API 工作流视频尚未接入");
}

}  // namespace tavrin
