#pragma once
// The "yunwu" video relay: a job created with the frames' public addresses, then asked about
// until it ends. Only the relay's own create and query addresses get the endpoint's key; the
// frames go to the image host and the clip is fetched by the video job, both without it.
#include <chrono>
#include <string>

#include "core/pipeline/video_request.h"

namespace tavrin {

struct RelayTiming {
  std::chrono::milliseconds pollInterval{5000};
  std::chrono::milliseconds defaultTimeout{1800000};  // when the endpoint has no `timeout`
};

// The endpoint's base address without trailing "/", else the build's relay address.
std::string relayBaseUrl(const ApiConfig& endpoint);

// runRelayVideo with other waits (tests).
VideoClipSource runRelayVideo(const ApiConfig& endpoint, const VideoRequest& request, const VideoRouteContext& job,
                              const RelayTiming& timing);

}  // namespace tavrin
