/*
 * Registers the timeline.* bridge methods. Most are addLoop handlers that check params with local
 * helpers and call the timeline store's action of the same name, answering null or a new id.
 * dropOnTrack and addResource answer through RpcReply when the store's callback fires. The two
 * exports copy the immutable tracks on the loop, look up the shown project through findProject,
 * and post the writing to the job pool. The job answers with the written path, or with
 * kSystemError whose data holds a notice title and text.
 */
#include "server/timeline_methods.h"

#include <cmath>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/job_pool.h"
#include "core/assets/resource_store.h"
#include "core/base/json_fields.h"
#include "core/project/settings_store.h"
#include "core/timeline/draft_export.h"
#include "core/timeline/draft_media.h"
#include "core/timeline/draft_writer.h"
#include "core/timeline/otio_export.h"
#include "core/timeline/timeline_store.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

// Both the message and the notice text of timeline.exportOtio when no shown project is found.
constexpr const char* kNoProjectToExport = "没有打开的项目，无法导出";

double requireNumber(const json& params, const char* name) {
  const json& v = requireMember(params, name);
  // Refuses non-numbers, then NaN and infinities, so every handler gets a finite double; integers
  // such as 3 pass as 3.0.
  if (!v.is_number() || !std::isfinite(v.get<double>()))
    throw InvalidParams(std::string("Parameter ") + name + " must be a number");
  return v.get<double>();
}

std::optional<double> optionalNumber(const json& params, const char* name) {
  // Absent or null gives nullopt; any other value must be a finite number.
  if (!params.contains(name) || params[name].is_null()) return std::nullopt;
  return requireNumber(params, name);
}

// A record whose members do not fit is a caller's mistake.
template <class F>
auto recordParams(const char* what, F&& f) {
  // The return type follows f, so one wrapper serves both a Clip conversion and an update that
  // returns 0; only json exceptions are rewrapped, with `what` naming the record.
  try {
    return f();
  } catch (const json::exception& e) {
    throw InvalidParams(std::string(what) + " does not fit the clip: " + e.what());
  }
}

// The project whose timeline is shown, as the exports see it.
std::optional<ExportProject> shownProject(const TimelineStore& t, const FindExportProject& find) {
  // With no lookup callback or no loaded project there is no project; otherwise the callback
  // decides and may also return nullopt.
  if (!find || !t.loadedProjectId()) return std::nullopt;
  return find(*t.loadedProjectId());
}

}  // namespace

void registerTimelineMethods(RpcRegistry& rpc, TimelineStore& t, const SettingsStore& settings,
                             const ResourceStore& resources, JobPool& pool, FindExportProject findProject) {
  rpc.addLoop("timeline.loadProjectTimeline", [&t](const json& p) {
    t.loadProjectTimeline(requireString(p, "storyId"));
    return json(nullptr);
  });
  rpc.addLoop("timeline.undo", [&t](const json&) {
    t.undo();
    return json(nullptr);
  });
  rpc.addLoop("timeline.redo", [&t](const json&) {
    t.redo();
    return json(nullptr);
  });
  rpc.addLoop("timeline.addTrack", [&t](const json& p) {
    return json{{"trackId", t.addTrack(requireString(p, "type"))}};  // one of the described types
  });
  rpc.addLoop("timeline.removeTrack", [&t](const json& p) {
    t.removeTrack(requireString(p, "trackId"));
    return json(nullptr);
  });
  rpc.addLoop("timeline.selectTrack", [&t](const json& p) {
    t.selectTrack(requireTextOrNull(p, "trackId"));
    return json(nullptr);
  });
  rpc.addLoop("timeline.selectClip", [&t](const json& p) {
    t.selectClip(requireTextOrNull(p, "clipId"));
    return json(nullptr);
  });
  rpc.addLoop("timeline.addClip", [&t](const json& p) {
    const std::string trackId = requireString(p, "trackId");
    // The conversion to Clip runs inside recordParams, so a member such as startTime "soon"
    // becomes InvalidParams instead of a json error.
    Clip clip = recordParams("clip", [&] { return requireObject(p, "clip").get<Clip>(); });
    const std::string id = t.addClip(trackId, std::move(clip));
    // An empty id from the store is answered as clipId null.
    return json{{"clipId", id.empty() ? json(nullptr) : json(id)}};
  });
  rpc.addLoop("timeline.updateClip", [&t](const json& p) {
    // changes is checked outside recordParams, so a non-object fails with requireObject's own
    // error; only json errors from applying it are rewrapped.
    const json& changes = requireObject(p, "changes");
    recordParams("changes", [&] {
      t.updateClip(requireString(p, "trackId"), requireString(p, "clipId"), changes);
      // The 0 only gives recordParams a value to return.
      return 0;
    });
    return json(nullptr);
  });
  rpc.addLoop("timeline.removeClip", [&t](const json& p) {
    t.removeClip(requireString(p, "trackId"), requireString(p, "clipId"));
    return json(nullptr);
  });
  rpc.addLoop("timeline.moveClip", [&t](const json& p) {
    t.moveClip(requireString(p, "clipId"), requireString(p, "trackId"), requireNumber(p, "startTime"));
    return json(nullptr);
  });
  rpc.addLoop("timeline.resizeClip", [&t](const json& p) {
    // startTime is optional; absent or null passes nullopt to the store.
    t.resizeClip(requireString(p, "clipId"), requireNumber(p, "duration"), optionalNumber(p, "startTime"));
    return json(nullptr);
  });
  rpc.addLoop("timeline.splitClip", [&t](const json&) {
    t.splitClip();
    return json(nullptr);
  });
  rpc.addLoop("timeline.setCurrentTime", [&t](const json& p) {
    t.setCurrentTime(requireNumber(p, "currentTime"));
    return json(nullptr);
  });
  rpc.addLoop("timeline.togglePlayback", [&t](const json&) {
    t.togglePlayback();
    return json(nullptr);
  });
  rpc.addLoop("timeline.setZoomLevel", [&t](const json& p) {
    t.setZoomLevel(requireNumber(p, "zoomLevel"));
    return json(nullptr);
  });
  rpc.addLoop("timeline.changeClipSpeed", [&t](const json& p) {
    t.changeClipSpeed(requireString(p, "trackId"), requireString(p, "clipId"), requireNumber(p, "speed"));
    return json(nullptr);
  });
  // A sound or video is measured off the loop first, then placed once with its length.
  rpc.add("timeline.dropOnTrack", [&t](const json& p, RpcReply reply) {
    // payload may be any JSON value; the callback answers clipId null when no clip was placed.
    t.dropOnTrack(requireString(p, "trackId"), requireMember(p, "payload"), requireNumber(p, "startTime"),
                  [reply](std::optional<std::string> id) { reply.result({{"clipId", textOrNull(id)}}); });
  });

  rpc.add("timeline.addResource", [&t, &resources](const json& p, RpcReply reply) {
    const json* resource = resources.findResource(requireString(p, "resourceId"));
    // An unknown id is refused by throwing before the store is called.
    if (!resource) throw InvalidParams("resourceId names no resource");
    std::optional<std::string> trackId;
    // trackId is optional: absent or null passes nullopt, and any other value must be a string.
    if (p.contains("trackId") && !p["trackId"].is_null()) trackId = requireString(p, "trackId");
    t.addResource(*resource, trackId, [reply](const TimelineStore::ResourceAdded& added) {
      json notice = nullptr;
      // A notice, when the store gives one, goes out as {title, text, variant}; otherwise notice
      // is null.
      if (added.notice)
        notice = {{"title", added.notice->title}, {"text", added.notice->text}, {"variant", added.notice->variant}};
      reply.result({{"trackId", textOrNull(added.trackId)}, {"clipId", textOrNull(added.clipId)}, {"notice", notice}});
    });
  });

  rpc.add("timeline.exportDraft", [&t, &settings, &pool, findProject](const json&, RpcReply reply) {
    const auto project = shownProject(t, findProject);
    // Without a shown project the ratio is empty and there is no media scope.
    const std::string ratio = project ? project->aspectRatio : "";
    const FileScope* scope = project ? project->mediaScope : nullptr;
    // Tracks are immutable: the job reads them while the timeline goes on changing.
    pool.post([tracks = t.tracks(), path = settings.jianyingDraftsPath(), ratio, scope, reply] {
      try {
        const DraftWriter writer;
        // The media's sizes and lengths are read only when there is somewhere to write.
        DraftProject draft{draftCanvasFor(ratio), {}};
        // A scope is needed as well, since the probe reads the media through it.
        if (path && !path->empty() && scope) draft.media = probeDraftMedia(tracks, scope);
        reply.result({{"folder", exportDraft(tracks, path, Clock::system(), writer, draft)}});
      } catch (const ExportPathMissing& e) {
        // A missing drafts path answers with ExportPathMissing's hint as text; any other failure
        // uses the generic title, with the message as text.
        reply.error(rpc::kSystemError, e.what(), {{"title", e.what()}, {"text", ExportPathMissing::kHint}});
      } catch (const std::exception& e) {
        reply.error(rpc::kSystemError, e.what(), {{"title", "导出异常"}, {"text", e.what()}});
      }
    });
  });

  rpc.add("timeline.exportOtio", [&t, &pool, findProject](const json&, RpcReply reply) {
    const auto project = shownProject(t, findProject);
    // Unlike exportDraft, which falls back to the default canvas, exportOtio refuses on the loop,
    // because it needs the project's folder to write into.
    if (!project) {
      reply.error(rpc::kSystemError, kNoProjectToExport, {{"title", "导出异常"}, {"text", kNoProjectToExport}});
      return;
    }
    // Files go into the project's Exports folder, with a stem built from the current time in
    // milliseconds.
    pool.post([tracks = t.tracks(), exports = project->folder / "Exports", reply] {
      try {
        const OtioExportFiles files = writeOtioExport(tracks, exports, otioStemAt(Clock::system().nowMs()));
        log::info("OpenTimelineIO export written: " + files.file);
        // subtitles is null when the export wrote no subtitle file.
        reply.result({{"file", files.file}, {"subtitles", files.subtitles ? json(*files.subtitles) : json(nullptr)}});
      } catch (const std::exception& e) {
        log::error(std::string("Export exception: ") + e.what());
        reply.error(rpc::kSystemError, e.what(), {{"title", "导出异常"}, {"text", e.what()}});
      }
    });
  });
}

}  // namespace tavrin
