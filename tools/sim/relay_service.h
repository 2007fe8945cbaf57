#pragma once
// The "yunwu" video relay, simulated: a model behind an HTTP job interface that turns pictures
// and a prompt into a clip.
//
//   POST /v1/video/create  {model, prompt, images: [address, ...], watermark?} with
//                          "Authorization: Bearer <key>" → {"id", "status": "pending"}
//   GET  /v1/video/query?id=<id>  (the key again) → {"id", "status": "processing", "progress"}
//                          a few times, then {"id", "status": "success", "result": {"video_url"}}
//                          (or the address at the top level), or {"id", "status": "failed",
//                          "error_message"}
//   GET  /v1/video/files/<id>.mp4  the clip: a real H.264 MP4 (clip_writer.h), upright when the
//                          first picture is, 24 frames a second
//
// Like a real relay it fetches every address in `images` when the job is created: an address it
// cannot reach, one that does not answer 200, or one whose bytes are not a picture (PNG, JPEG,
// WebP) fails the job (the create is accepted; the first query answers "failed" with the
// reason), since the relay's upstream model is what reads the pictures. A body it cannot read
// (not JSON, no model, images not a list of texts) is refused at once with 400.
//
// One process serves several cases: a prompt containing a marker changes that job only:
//   [relay:failed] [relay:fail]  fails with that status word
//   [relay:succeeded]            succeeds with the status word "succeeded"
//   [relay:top-url]              the address at the top level; [relay:no-url]: no address
//   [relay:never]                stays "processing"
//   [relay:bad-clip]             the address serves an HTML page instead of a clip
//   [relay:create-error]         the create answers 500; [relay:no-id]: 200 without an id
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/sim/sim_http_server.h"

namespace tavrin::sim {

struct RelayOptions {
  // The key requests must carry as "Bearer <key>"; empty: any non-empty key (a relay never
  // serves without one).
  std::string apiKey;
  bool queryNeedsKey = true;   // queries are checked too, as on a real relay
  int processingPolls = 2;     // "processing" answers before the final one
  // And at least this long after the create, so a client polling slowly still sees it working.
  std::chrono::milliseconds processingTime{0};
  std::string finalStatus = "success";  // "success", "succeeded", "failed", "fail" or "never"
  std::string urlForm = "result";       // "result" (result.video_url), "top" or "none"
  std::string errorMessage = "The video could not be generated: content policy violation";
  int badPolls = 0;              // the first queries of every job answer 502 (a flaky gateway)
  bool fetchImages = true;       // fetch and check the `images` addresses
  int clipFrames = 120;          // the clip's length at 24 frames a second
};

// Lays the members of `changes` over the options: apiKey, queryNeedsKey, processingPolls,
// processingMs, finalStatus, urlForm, errorMessage, badPolls, fetchImages, clipFrames;
// `reset: true` first goes back to the defaults. Throws std::invalid_argument on a member it does
// not know or of the wrong type.
void applyRelayOptions(RelayOptions& options, const nlohmann::json& changes);
nlohmann::json relayOptionsJson(const RelayOptions& options);

// What the relay made of one fetched picture address.
struct RelayFetch {
  std::string url;
  int status = 0;      // 0 when there was no answer
  std::string error;   // empty when it is a picture
  int width = 0;
  int height = 0;
};

struct RelayJob {
  std::string id;
  nlohmann::json request;   // the create body as received
  std::string failure;      // why its pictures failed it; empty when they did not
  std::vector<RelayFetch> fetched;
  std::set<std::string> markers;
  int polls = 0;
  std::chrono::steady_clock::time_point created;
  bool portrait = false;
};
nlohmann::json relayJobJson(const RelayJob& job);

class RelayService {
 public:
  // Registers the routes under /v1/video/ on `server`.
  explicit RelayService(SimHttpServer& server, RelayOptions options = {});

  RelayOptions options() const;
  void setOptions(const RelayOptions& options);
  // Every job created, oldest first.
  std::vector<RelayJob> jobs() const;
  // Every request received (headers without Authorization), oldest first.
  std::vector<SimRequest> requests() const;

 private:
  SimResponse create(const SimRequest& request);
  SimResponse query(const SimRequest& request);
  SimResponse clip(const SimRequest& request);
  bool authorized(const SimRequest& request) const;  // with the mutex held
  void record(const SimRequest& request);

  SimHttpServer& server_;
  mutable std::mutex mutex_;
  RelayOptions options_;
  std::map<std::string, RelayJob> jobs_;
  std::vector<std::string> order_;
  std::vector<SimRequest> requests_;
  int nextJob_ = 1;
};

}  // namespace tavrin::sim
