/*
 * Writes a timeline out as a draft folder for the editor. plan walks the tracks once, giving every
 * track, segment, material and speed entry an id, merging clips that share a source into one
 * material and turning times into microseconds. renderContent prints draft_content.json from that
 * plan by filling stencils made once from the draft_templates shapes, and metaText builds
 * draft_meta_info.json from the same plan. build returns both texts in memory; write streams the
 * content into two files inside a hidden partial folder, adds the meta file, syncs, and renames
 * the folder into place.
 */
#include "core/timeline/draft_writer.h"
#include "core/base/ascii.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/uuid.h"
#include "core/project/project_folders.h"
#include "core/timeline/draft_source_path.h"
#include "core/timeline/draft_templates.h"
#include "core/timeline/json_stencil.h"

namespace tavrin {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

// This value replaces both the probed duration and the segment length, and later segments that
// reuse the photo do not change it.
constexpr int64_t kPhotoDuration = 10'800'000'000;  // three hours: a still lasts as long as needed

// The shapes of draft_content.json, printed once. Markers in quotes take raw JSON text
// (numbers, lists); bare markers take the escaped text of a string.
struct Stencils {
  // The video, photo and audio stencils print material entries. text prints a caption material,
  // speed a speed entry and track a track, while segment and textSegment print segments of media
  // and text tracks.
  JsonStencil content, video, photo, audio, text, speed, track, segment, textSegment;
};

// The enumerators follow the order of the markers given to the content stencil in stencils(), and
// renderContent switches on them, so the two lists change together.
enum ContentHole {
  cId, cName, cTime, cDuration, cAudios, cSpeeds, cTexts, cVideos, cTracks, cWidth, cHeight, cRatio
};
enum TrackHole { kId, kType, kSegments };

// Numbers become string markers that the stencil can find. Both render index keys share one
// marker, so they always print the same value, and the source duration is replaced only when
// source_timerange is not null.
ordered_json segmentShape(bool hasSource) {
  ordered_json s = draft::segment("@@ID@@", "@@MATERIAL@@", "@@SPEED@@", 0, {0, 0, hasSource});
  s["render_index"] = s["track_render_index"] = "@@RENDER@@";
  if (hasSource) s["source_timerange"]["duration"] = "@@DURATION@@";
  s["target_timerange"]["duration"] = "@@DURATION@@";
  s["target_timerange"]["start"] = "@@START@@";
  return s;
}

// Audio materials have no width or height keys, so only their duration is replaced.
ordered_json materialShape(ordered_json m) {
  m["duration"] = "@@DURATION@@";
  if (m.contains("width")) m["width"] = "@@WIDTH@@";
  if (m.contains("height")) m["height"] = "@@HEIGHT@@";
  return m;
}

// Built on the first call and kept for the program's life. Each stencil's level is one more than
// the list level renderContent gives appendJsonList for its items: 3 for materials listed at 2,
// and 4 for segments listed at 3.
const Stencils& stencils() {
  static const Stencils s = [] {
    ordered_json content = draft::content("@@ID@@", "@@NAME@@", 0, 0, {0, 0, "@@RATIO@@"});
    content["canvas_config"]["width"] = "@@WIDTH@@";
    content["canvas_config"]["height"] = "@@HEIGHT@@";
    content["create_time"] = content["update_time"] = "@@TIME@@";
    content["duration"] = "@@DURATION@@";
    auto& m = content["materials"];
    m["audios"] = "@@AUDIOS@@";
    m["speeds"] = "@@SPEEDS@@";
    m["texts"] = "@@TEXTS@@";
    m["videos"] = "@@VIDEOS@@";
    content["tracks"] = "@@TRACKS@@";
    const std::vector<std::string> material = {"@@ID@@", "@@NAME@@", "@@PATH@@", "\"@@DURATION@@\"",
                                               "\"@@WIDTH@@\"", "\"@@HEIGHT@@\""};
    ordered_json track = draft::track("@@ID@@", "@@TYPE@@");
    track["segments"] = "@@SEGMENTS@@";
    const std::vector<std::string> segment = {"@@ID@@", "@@MATERIAL@@", "@@SPEED@@", "\"@@RENDER@@\"",
                                              "\"@@DURATION@@\"", "\"@@START@@\""};
    return Stencils{
        JsonStencil(content, 0,
                    {"@@ID@@", "@@NAME@@", "\"@@TIME@@\"", "\"@@DURATION@@\"", "\"@@AUDIOS@@\"",
                     "\"@@SPEEDS@@\"", "\"@@TEXTS@@\"", "\"@@VIDEOS@@\"", "\"@@TRACKS@@\"", "\"@@WIDTH@@\"",
                     "\"@@HEIGHT@@\"", "@@RATIO@@"}),
        JsonStencil(materialShape(draft::videoMaterial("@@ID@@", "@@NAME@@", "@@PATH@@", 0, false)), 3, material),
        JsonStencil(materialShape(draft::videoMaterial("@@ID@@", "@@NAME@@", "@@PATH@@", 0, true)), 3, material),
        JsonStencil(materialShape(draft::audioMaterial("@@ID@@", "@@NAME@@", "@@PATH@@", 0)), 3, material),
        JsonStencil(draft::textMaterial("@@ID@@", "@@CAPTION@@", "@@CONTENT@@"), 3,
                    {"@@ID@@", "@@CAPTION@@", "@@CONTENT@@"}),
        JsonStencil(draft::speedEntry("@@ID@@"), 3, {"@@ID@@"}),
        JsonStencil(track, 2, {"@@ID@@", "@@TYPE@@", "\"@@SEGMENTS@@\""}),
        JsonStencil(segmentShape(true), 4, segment),
        JsonStencil(segmentShape(false), 4, segment),
    };
  }();
  return s;
}

// A buffer that reaches 1 MiB after an item is written out to the files and emptied.
constexpr size_t kSpillSize = 1 << 20;

// A new file written from the start, flushed to disk on finish(). Throws Error with the reason.
class FileSink {
 public:
  // O_EXCL makes opening fail if the file already exists. The failure throws from the constructor,
  // so no descriptor is left open.
  explicit FileSink(fs::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) fail(errno);
  }
  ~FileSink() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void write(std::string_view bytes) {
    if (!writeAll(fd_, bytes)) fail(errno);
  }
  // fd_ is cleared before close, so the destructor never closes the descriptor a second time, even
  // when close reports an error.
  void finish() {
    if (::fsync(fd_) != 0) fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
  }

 private:
  [[noreturn]] void fail(int err) {
    throw Error(fmt::format("Cannot write {}: {}", path_.string(), std::generic_category().message(err)));
  }
  fs::path path_;
  int fd_ = -1;
};

const char* draftTrackType(const std::string& timelineType) {
  if (timelineType == "audio") return "audio";
  if (timelineType == "text") return "text";
  return "video";
}

// Random version-4 UUIDs in upper case, drawing the system's random bytes 4 KB at a time.
class UuidBatch {
 public:
  // The pool is refilled when fewer than 16 unused bytes remain; 4096 bytes give 256 ids per
  // refill.
  std::string next() {
    if (used_ + 16 > pool_.size()) {
      pool_ = randomBytes(4096);
      used_ = 0;
    }
    unsigned char b[16];
    std::memcpy(b, pool_.data() + used_, 16);
    used_ += 16;
    // Setting the version nibble to 4 and the variant bits to 10 makes the random bytes a
    // version-4 UUID in the 8-4-4-4-12 layout built below.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789ABCDEF";
    std::string id;
    id.reserve(36);
    for (int i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
      id += hex[b[i] >> 4];
      id += hex[b[i] & 15];
    }
    return id;
  }

 private:
  std::string pool_;
  size_t used_ = 0;
};

// Numbers as the digits of an integer, held where a fill can point at them.
struct Digits {
  // The text lives in the object, so a view into it stays valid for as long as the temporary does.
  // A Digits built in a render call's argument list lasts to the end of that full expression.
  explicit Digits(int64_t v) : text(fmt::format_int(v).str()) {}
  std::string text;
  operator std::string_view() const { return text; }
};

std::string escaped(std::string_view text) {
  std::string out;
  appendJsonEscaped(out, text);
  return out;
}

}  // namespace

// What the walk over the timeline decided, before any text is printed.
struct DraftWriter::Plan {
  struct Material {
    std::string id;
    std::string name;  // with its default
    std::string path;
    int64_t duration = 0;  // covers every segment that plays it
    bool photo = false;
    int width = 0, height = 0;
  };
  struct Segment {
    std::string id, materialId, speedId;
    int64_t start = 0, duration = 0;
  };
  struct Track {
    std::string id;
    const char* type;
    int renderIndex = 0;
    bool isText = false;
    std::vector<Segment> segments;
  };

  std::string draftId;
  draft::Canvas canvas;
  int64_t now = 0;
  int64_t length = 0;  // microseconds: the latest end of any clip, with or without a segment
  std::vector<Material> videos, audios;
  std::vector<std::pair<std::string, std::string>> texts;  // id, caption
  std::vector<std::string> speeds;
  std::vector<Track> tracks;
};

// Rounds halves upward: 2.5 µs gives 3 and -2.5 µs gives -2, unlike rounding away from zero.
int64_t toMicroseconds(double seconds) {
  const double us = seconds * 1'000'000;
  double r = std::floor(us);
  if (us - r >= 0.5) r += 1;
  return static_cast<int64_t>(r);
}

// The end is rounded on its own and the length is taken from it, so abutting clips share a
// boundary: 0.1 s for 0.2 s ends at 300000 µs, where a clip starting at 0.3 s begins. A negative
// length comes out as 0.
MicrosecondRange microsecondRange(double startSeconds, double durationSeconds) {
  const int64_t start = toMicroseconds(startSeconds);
  const int64_t end = toMicroseconds(startSeconds + durationSeconds);
  return {start, std::max<int64_t>(0, end - start)};
}

DraftWriter::DraftWriter() : DraftWriter(Clock::system()) {}

DraftWriter::DraftWriter(Clock& clock, NewId newId) : clock_(clock), newId_(std::move(newId)) {}

DraftWriter::Plan DraftWriter::plan(const TrackList& tracks, const DraftProject& project) const {
  UuidBatch batch;
  auto uuid = [&] { return newId_ ? asciiUpper(newId_()) : batch.next(); };
  // Material, speed, segment and track ids drop the dashes, giving 32 hex characters from a batch
  // id; the draft id keeps them.
  auto compactId = [&] {
    std::string id = uuid();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return id;
  };
  Plan p;
  p.draftId = uuid();
  p.canvas = {project.canvas.width, project.canvas.height, project.canvas.ratio};
  p.now = clock_.nowMs();
  // One material per source, whatever track meets it first: its list and place in it.
  struct Known {
    std::string id;
    std::vector<Plan::Material>* list;
    size_t index;
  };
  std::unordered_map<std::string, Known> materialBySource;
  const int n = static_cast<int>(tracks.size());
  std::vector<const Clip*> clips;
  // Tracks are walked from last to first, so the last timeline track comes first in the draft with
  // render index 0; with three tracks, x = 2 gives 0 and x = 0 gives 2.
  for (int x = n - 1; x >= 0; --x) {
    const Track& track = *tracks[x];
    Plan::Track& draftTrack = p.tracks.emplace_back();
    draftTrack.id = compactId();
    draftTrack.type = draftTrackType(track.type);
    draftTrack.renderIndex = n - 1 - x;
    draftTrack.isText = track.type == "text";
    clips.clear();
    for (const auto& c : track.clips) clips.push_back(c.get());
    // The stable sort keeps clips with equal start times in their timeline order.
    std::stable_sort(clips.begin(), clips.end(),
                     [](const Clip* a, const Clip* b) { return a->startTime < b->startTime; });
    for (const Clip* clip : clips) {
      Plan::Segment s;
      const MicrosecondRange range = microsecondRange(clip->startTime, clip->duration);
      s.start = range.start;
      s.duration = range.duration;
      p.length = std::max(p.length, s.start + s.duration);
      if (draftTrack.isText) {
        s.materialId = compactId();
        // Each text clip gets its own material, so captions are never shared, even when two are
        // equal.
        p.texts.emplace_back(s.materialId, clip->name.empty() ? "Text" : clip->name);
      } else {
        // A media clip without a source yields no segment or speed entry, although it has already
        // counted toward length.
        if (clip->src.empty()) continue;
        // Sources match by their exact text, so two spellings of one file give two materials.
        auto known = materialBySource.find(clip->src);
        if (known != materialBySource.end()) {
          s.materialId = known->second.id;
          // The list and index are kept instead of an element pointer because later push_back
          // calls may move the elements.
          Plan::Material& m = (*known->second.list)[known->second.index];
          // A reused video or audio material grows to the longest segment that plays it, while a
          // photo keeps kPhotoDuration.
          if (!m.photo) m.duration = std::max(m.duration, s.duration);
        } else {
          s.materialId = compactId();
          const auto media = project.media.find(clip->src);
          const DraftMedia* probed = media == project.media.end() ? nullptr : &media->second;
          Plan::Material m{s.materialId, clip->name, draftPathFromSource(clip->src), s.duration, false};
          // A material lasts as long as its media, and never less than a segment plays of it.
          if (probed) m.duration = std::max(m.duration, probed->duration);
          std::vector<Plan::Material>* list = &p.videos;
          // The list follows the type of the track that first meets the source. Once a source is a
          // video material, clips of it on audio tracks reuse that entry.
          if (track.type == "audio") {
            if (m.name.empty()) m.name = "Audio";
            list = &p.audios;
          } else {
            if (m.name.empty()) m.name = "Media";
            // Pictures are stills wherever they lie: on image tracks and as image clips on
            // video tracks.
            m.photo = track.type == "image" || clip->type == "image";
            if (m.photo) m.duration = kPhotoDuration;
            const bool sized = probed && probed->width > 0 && probed->height > 0;
            m.width = sized ? probed->width : p.canvas.width;
            m.height = sized ? probed->height : p.canvas.height;
          }
          list->push_back(std::move(m));
          materialBySource.emplace(clip->src, Known{s.materialId, list, list->size() - 1});
        }
      }
      s.speedId = compactId();
      p.speeds.push_back(s.speedId);
      s.id = compactId();
      draftTrack.segments.push_back(std::move(s));
    }
  }
  return p;
}

// Prints draft_content.json into out by filling the content stencil hole by hole. spill receives
// the string each material, speed, text and segment was just printed into, which lets write()
// flush the text in pieces.
void DraftWriter::renderContent(const Plan& p, const std::string& draftName, std::string& out,
                                const std::function<void(std::string&)>& spill) {
  const Stencils& st = stencils();
  auto materialList = [&](std::string& o, const std::vector<Plan::Material>& list, const JsonStencil& shape) {
    appendJsonList(o, 2, list.size(), [&](std::string& mo, size_t i) {
      const Plan::Material& m = list[i];
      // The name and path are escaped here; the ids and numbers are used as they are.
      const std::string name = escaped(m.name), path = escaped(m.path);
      (m.photo ? st.photo : shape)
          .render(mo, {m.id, name, path, Digits(m.duration), Digits(m.width), Digits(m.height)});
      spill(mo);
    });
  };
  st.content.renderWith(out, [&](std::string& o, size_t hole) {
    switch (hole) {
      case cId: o += p.draftId; break;
      case cName: appendJsonEscaped(o, draftName); break;
      case cTime: o += fmt::format_int(p.now).c_str(); break;
      case cDuration: o += fmt::format_int(p.length).c_str(); break;
      case cWidth: o += fmt::format_int(p.canvas.width).c_str(); break;
      case cHeight: o += fmt::format_int(p.canvas.height).c_str(); break;
      case cRatio: appendJsonEscaped(o, p.canvas.ratio); break;
      case cAudios: materialList(o, p.audios, st.audio); break;
      case cSpeeds:
        appendJsonList(o, 2, p.speeds.size(), [&](std::string& so, size_t i) {
          st.speed.render(so, {p.speeds[i]});
          spill(so);
        });
        break;
      case cTexts:
        appendJsonList(o, 2, p.texts.size(), [&](std::string& to, size_t i) {
          const auto& [id, caption] = p.texts[i];
          // The caption is escaped once as text. Its content JSON is built first and then escaped
          // as a whole, so that JSON's own quotes end up escaped inside the content string.
          const std::string text = escaped(caption), body = escaped(draft::captionContent(caption));
          st.text.render(to, {id, text, body});
          spill(to);
        });
        break;
      case cVideos: materialList(o, p.videos, st.video); break;
      case cTracks:
        appendJsonList(o, 1, p.tracks.size(), [&](std::string& ko, size_t i) {
          const Plan::Track& t = p.tracks[i];
          const Digits render(t.renderIndex);
          st.track.renderWith(ko, [&](std::string& to, size_t trackHole) {
            if (trackHole == kId) to += t.id;
            else if (trackHole == kType) to += t.type;
            else
              appendJsonList(to, 3, t.segments.size(), [&](std::string& so, size_t k) {
                const Plan::Segment& s = t.segments[k];
                (t.isText ? st.textSegment : st.segment)
                    .render(so, {s.id, s.materialId, s.speedId, render, Digits(s.duration), Digits(s.start)});
                spill(so);
              });
          });
        });
        break;
    }
  });
}

// Builds draft_meta_info.json from the same plan: videos come before audios, each with the path
// and duration chosen in plan, and audio has no size. The draft folder is outputDir joined with
// draftName.
std::string DraftWriter::metaText(const Plan& p, const std::string& draftName, const std::string& outputDir) {
  const std::string folder = (fs::path(outputDir) / draftName).string();
  ordered_json media = ordered_json::array();
  for (const Plan::Material& m : p.videos)
    media.push_back(draft::metaMaterial({m.id, m.path, m.photo ? "photo" : "video", m.duration, m.width, m.height}, p.now));
  for (const Plan::Material& m : p.audios)
    media.push_back(draft::metaMaterial({m.id, m.path, "music", m.duration, 0, 0}, p.now));
  return draft::fileText(draft::meta(p.draftId, draftName, folder, outputDir, p.now, p.length, std::move(media)));
}

// Returns both texts in memory; the spill callback does nothing, so the whole content stays in
// files.content and nothing touches the disk.
DraftFiles DraftWriter::build(const TrackList& tracks, const std::string& draftName, const std::string& outputDir,
                              const DraftProject& project) const {
  const Plan p = plan(tracks, project);
  DraftFiles files;
  renderContent(p, draftName, files.content, [](std::string&) {});
  files.meta = metaText(p, draftName, outputDir);
  return files;
}

std::string DraftWriter::write(const TrackList& tracks, const std::string& draftName, const std::string& outputDir,
                               const DraftProject& project) const {
  log::info("Starting Jianying export... " +
            nlohmann::json{{"draftName", draftName}, {"outputDir", outputDir}}.dump());
  // The name is checked before planning and before anything is created on disk.
  if (!isBareFileName(draftName)) throw Error("Invalid draft name: " + draftName);
  const Plan p = plan(tracks, project);

  const fs::path dir(outputDir);
  const fs::path folder = dir / draftName;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error(fmt::format("Cannot create {}: {}", dir.string(), ec.message()));
  // The editor watches this directory: it must never see a half-written draft. The folder is
  // the unit that appears at once, so its files are written straight into it.
  const fs::path partial = dir / fmt::format(".{}.part-{}", draftName, toHex(randomBytes(4)));
  if (!fs::create_directory(partial, ec) || ec)
    throw Error(fmt::format("Cannot create {}: {}", partial.string(), ec ? ec.message() : "it exists"));
  try {
    {
      // Tens of megabytes for a long timeline: printed through a small buffer, not held whole.
      // Current editors read draft_info.json and call a draft without it damaged; older ones
      // read draft_content.json. Both get the same text.
      FileSink info(partial / "draft_info.json");
      FileSink content(partial / "draft_content.json");
      std::string buffer;
      // The 64 KB above the spill size leaves room for the item that pushes the buffer past it
      // before the buffer is flushed.
      buffer.reserve(kSpillSize + 64 * 1024);
      // Both files receive the same bytes in the same order, so they stay identical.
      renderContent(p, draftName, buffer, [&](std::string& out) {
        if (out.size() >= kSpillSize) {
          info.write(out);
          content.write(out);
          out.clear();
        }
      });
      info.write(buffer);
      content.write(buffer);
      info.finish();
      content.finish();
    }
    {
      FileSink sink(partial / "draft_meta_info.json");
      sink.write(metaText(p, draftName, outputDir));
      sink.finish();
    }
    // The folder is synced before the rename so that its files' entries are on disk when it
    // appears; syncing dir afterwards records the rename itself.
    syncFolder(partial);
    // Renaming onto a non-empty directory of that name fails and reports through ec.
    fs::rename(partial, folder, ec);
    if (ec) throw Error(fmt::format("Cannot create {}: {}", folder.string(), ec.message()));
    syncFolder(dir);
  } catch (const std::exception& e) {
    std::error_code ignored;
    fs::remove_all(partial, ignored);
    throw Error(e.what());
  }
  return folder.string();
}

}  // namespace tavrin
