#pragma once
// The shapes of the draft editor's files, key by key in the order the editor writes them.
// Only the values that vary are parameters; everything else is the editor's default.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tavrin::draft {

using ordered_json = nlohmann::ordered_json;

struct Canvas {
  int width = 1920;
  int height = 1080;
  std::string ratio = "original";
};

// draft_content.json without tracks and materials entries: `tracks` and every list of
// `materials` are empty.
ordered_json content(const std::string& draftId, const std::string& name, int64_t nowMs, int64_t duration,
                     const Canvas& canvas = {});

// An entry of materials.videos; `photo` for pictures. Names arrive with their defaults applied
// ("Media", "Audio", "Text" for empty ones). The size is the media's own.
ordered_json videoMaterial(const std::string& id, const std::string& name, const std::string& path,
                           int64_t duration, bool photo, int width = 1920, int height = 1080);
// An entry of materials.audios.
ordered_json audioMaterial(const std::string& id, const std::string& name, const std::string& path,
                           int64_t duration);
// The compact JSON a text material keeps as `content`: {"text":caption,"styles":[]}.
std::string captionContent(const std::string& caption);
// An entry of materials.texts holding one caption.
ordered_json textMaterial(const std::string& id, const std::string& caption, const std::string& content);
// An entry of materials.speeds (always 1x: segments carry the timeline duration).
ordered_json speedEntry(const std::string& id);

ordered_json track(const std::string& id, const std::string& type);

struct SegmentTimes {
  int64_t start = 0;     // microseconds on the timeline
  int64_t duration = 0;  // microseconds
  bool hasSource = true;  // text segments have no source time range
};
ordered_json segment(const std::string& id, const std::string& materialId, const std::string& speedId,
                     int renderIndex, const SegmentTimes& times);

// A medium the draft uses, as the editor lists it in draft_meta_info.json so that it opens the
// file without asking to relink it.
struct MetaMaterial {
  std::string id;  // the content's material id
  std::string path;
  std::string kind;  // "video", "photo" or "music"
  int64_t duration = 0;  // microseconds
  int width = 0;
  int height = 0;
};
ordered_json metaMaterial(const MetaMaterial& m, int64_t nowMs);

// draft_meta_info.json; `media` are the entries of the first list of draft_materials.
ordered_json meta(const std::string& draftId, const std::string& name, const std::string& folderPath,
                  const std::string& rootPath, int64_t nowMs, int64_t duration,
                  ordered_json media = ordered_json::array());

// Four-space indentation, non-ASCII characters as they are.
std::string fileText(const ordered_json& document);

}  // namespace tavrin::draft
