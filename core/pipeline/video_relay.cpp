#include "core/base/error.h"
#include "core/pipeline/video_request.h"

namespace tavrin {

VideoClipSource runRelayVideo(const ApiConfig&, const VideoRequest&, const VideoRouteContext&) {
  throw Error("视频中转接口尚未接入");
}

}  // namespace tavrin
