/*
 * Builds the JSON documents of a draft as nlohmann ordered_json, so every object prints its keys
 * in the order they are written here. The two top-level builders, content and meta, give documents
 * whose lists start empty or come from the caller. The smaller builders give the material, speed,
 * track and segment entries that go into those lists, and fileText prints a finished document.
 * Almost every value is a fixed default; the parameters supply ids, names, paths, times, sizes and
 * the canvas.
 */
#include "core/timeline/draft_templates.h"

#include <algorithm>

namespace tavrin::draft {

namespace {

// Each call makes a new empty array, used for every list the editor expects to exist but that
// starts out empty.
ordered_json list() { return ordered_json::array(); }

// Used for both platform and last_modified_platform in content, so the two entries always hold the
// same fixed values.
ordered_json platform() {
  return {{"app_id", 3704}, {"app_source", "lv"}, {"app_version", "5.9.0"}, {"os", "windows"}};
}

// Every kind starts as an empty list, keyed in the order of the array because ordered_json keeps
// insertion order; the writer later puts its own lists in place of audios, speeds, texts and
// videos.
ordered_json materials() {
  static const char* const kinds[] = {
      "ai_translates", "audio_balances", "audio_effects", "audio_fades", "audio_track_indexes",
      "audios", "beats", "canvases", "chromas", "color_curves", "digital_humans", "drafts",
      "effects", "flowers", "green_screens", "handwrites", "hsl", "images", "log_color_wheels",
      "loudnesses", "manual_deformations", "masks", "material_animations", "material_colors",
      "multi_language_refs", "placeholders", "plugin_effects", "primary_color_wheels",
      "realtime_denoises", "shapes", "smart_crops", "smart_relights", "sound_channel_mappings",
      "speeds", "stickers", "tail_leaders", "text_templates", "texts", "time_marks",
      "transitions", "video_effects", "video_trackings", "videos", "vocal_beautifys",
      "vocal_separations"};
  ordered_json m = ordered_json::object();
  for (const char* kind : kinds) m.emplace(kind, list());
  return m;
}

}  // namespace

// Only the identity, name, times and canvas come from the caller: nowMs goes unchanged into both
// create_time and update_time, and duration into duration. tracks and every materials list are
// empty, so the result describes a draft with no tracks or materials.
ordered_json content(const std::string& draftId, const std::string& name, int64_t nowMs, int64_t duration,
                     const Canvas& canvas) {
  return {
      {"canvas_config", {{"height", canvas.height}, {"ratio", canvas.ratio}, {"width", canvas.width}}},
      {"color_space", 0},
      {"config",
       {{"adjust_max_index", 1},
        {"attachment_info", list()},
        {"combination_max_index", 1},
        {"export_range", nullptr},
        {"extract_audio_last_index", 1},
        {"lyrics_recognition_id", ""},
        {"lyrics_sync", true},
        {"lyrics_taskinfo", list()},
        {"maintrack_adsorb", true},
        {"material_save_mode", 0},
        {"multi_language_current", "none"},
        {"multi_language_list", list()},
        {"multi_language_main", "none"},
        {"multi_language_mode", "none"},
        {"original_sound_last_index", 1},
        {"record_audio_last_index", 1},
        {"sticker_max_index", 1},
        {"subtitle_keywords_config", nullptr},
        {"subtitle_recognition_id", ""},
        {"subtitle_sync", true},
        {"subtitle_taskinfo", list()},
        {"system_font_list", list()},
        {"video_mute", false},
        {"zoom_info_params", nullptr}}},
      {"cover", nullptr},
      {"create_time", nowMs},
      {"duration", duration},
      {"extra_info", nullptr},
      {"fps", 30},
      {"free_render_index_mode_on", false},
      {"group_container", nullptr},
      {"id", draftId},
      {"keyframe_graph_list", list()},
      {"keyframes",
       {{"adjusts", list()},
        {"audios", list()},
        {"effects", list()},
        {"filters", list()},
        {"handwrites", list()},
        {"stickers", list()},
        {"texts", list()},
        {"videos", list()}}},
      {"last_modified_platform", platform()},
      {"platform", platform()},
      {"materials", materials()},
      {"mutable_config", nullptr},
      {"name", name},
      {"new_version", "110.0.0"},
      {"relationships", list()},
      {"render_index_track_mode_on", false},
      {"retouch_cover", nullptr},
      {"source", "default"},
      {"static_cover_image_path", ""},
      {"time_marks", nullptr},
      {"tracks", list()},
      {"update_time", nowMs},
      {"version", 360000},
  };
}

// The id is written into id, local_material_id and material_id alike, and type is photo or video
// from the flag. The crop corners span the unit square from (0,0) to (1,1), that is, the whole
// frame.
ordered_json videoMaterial(const std::string& id, const std::string& name, const std::string& path,
                           int64_t duration, bool photo, int width, int height) {
  return {
      {"audio_fade", nullptr},
      {"category_id", ""},
      {"category_name", "local"},
      {"check_flag", 63487},
      {"crop",
       {{"lower_left_x", 0},
        {"lower_left_y", 1},
        {"lower_right_x", 1},
        {"lower_right_y", 1},
        {"upper_left_x", 0},
        {"upper_left_y", 0},
        {"upper_right_x", 1},
        {"upper_right_y", 0}}},
      {"crop_ratio", "free"},
      {"crop_scale", 1},
      {"duration", duration},
      {"extra_type_option", 0},
      {"formula_id", ""},
      {"height", height},
      {"id", id},
      {"local_material_id", id},
      {"material_id", id},
      {"material_name", name},
      {"media_path", ""},
      {"path", path},
      {"type", photo ? "photo" : "video"},
      {"width", width},
  };
}

// The id fills id, local_material_id and music_id; type is always extract_music and wave_points is
// empty, whatever the media.
ordered_json audioMaterial(const std::string& id, const std::string& name, const std::string& path,
                           int64_t duration) {
  return {
      {"app_id", 0},
      {"category_id", ""},
      {"category_name", "local"},
      {"check_flag", 3},
      {"copyright_limit_type", "none"},
      {"duration", duration},
      {"effect_id", ""},
      {"formula_id", ""},
      {"id", id},
      {"local_material_id", id},
      {"music_id", id},
      {"name", name},
      {"path", path},
      {"source_platform", 0},
      {"type", "extract_music"},
      {"wave_points", list()},
  };
}

// Printed compactly (indent -1), with non-ASCII characters kept and invalid UTF-8 replaced instead
// of throwing. Example: the caption Hi gives {"text":"Hi","styles":[]}, with text first because
// ordered_json keeps insertion order.
std::string captionContent(const std::string& caption) {
  return ordered_json{{"text", caption}, {"styles", list()}}.dump(-1, ' ', false,
                                                                  ordered_json::error_handler_t::replace);
}

// content is expected to be the string from captionContent; because it is a string value, it is
// escaped once more when the material itself is printed. The caption fills both material_name and
// name, and every style value is fixed.
ordered_json textMaterial(const std::string& id, const std::string& caption, const std::string& content) {
  return {
      {"add_type", 0},
      {"alignment", 1},
      {"background_alpha", 1},
      {"background_color", ""},
      {"background_height", 1},
      {"background_round_corner", 0},
      {"background_style", 0},
      {"background_vertical_offset", 0},
      {"background_width", 1},
      {"base_content", ""},
      {"bold_width", 0},
      {"border_alpha", 1},
      {"border_color", ""},
      {"border_width", 0.08},
      {"check_flag", 7},
      {"combo_info", {{"text_templates", list()}}},
      {"content", content},
      {"font_category_id", ""},
      {"font_category_name", ""},
      {"font_id", ""},
      {"font_name", ""},
      {"font_path", ""},
      {"font_resource_id", ""},
      {"font_size", 15},
      {"font_source_platform", 0},
      {"font_team_id", ""},
      {"font_title", "none"},
      {"font_url", ""},
      {"fonts", list()},
      {"global_alpha", 1},
      {"group_id", ""},
      {"has_shadow", false},
      {"height", 0},
      {"id", id},
      {"initial_scale", 1},
      {"inner_padding", 0},
      {"is_rich_text", false},
      {"italic_degree", 0},
      {"ktv_color", ""},
      {"language", ""},
      {"layer_weight", 1},
      {"letter_spacing", 0},
      {"line_feed", 1},
      {"line_spacing", 0.02},
      {"material_name", caption},
      {"name", caption},
      {"original_size", list()},
      {"preset_category", ""},
      {"preset_category_id", ""},
      {"preset_has_set_alignment", false},
      {"preset_id", ""},
      {"preset_index", 0},
      {"preset_name", ""},
      {"recognize_type", 0},
      {"relevance_segment", list()},
      {"shadow_alpha", 0.8},
      {"shadow_angle", -45},
      {"shadow_color", ""},
      {"shadow_distance", 8},
      {"shadow_point", {{"x", 1.018}, {"y", -1.018}}},
      {"shadow_smoothing", 0.99},
      {"shape_clip_x", false},
      {"shape_clip_y", false},
      {"silhouette_alpha", 1},
      {"silhouette_color", ""},
      {"silhouette_width", 0.05},
      {"source_platform", 0},
      {"style_name", ""},
      {"sub_type", 0},
      {"text_alpha", 1},
      {"text_color", "#ffffff"},
      {"text_curve", nullptr},
      {"text_preset_resource_id", ""},
      {"text_size", 30},
      {"text_to_audio_ids", list()},
      {"tts_auto_update", false},
      {"type", "text"},
      {"typesetting", 0},
      {"underline", false},
      {"underline_offset", 0.22},
      {"underline_width", 0.05},
      {"use_effect_default_color", true},
      {"width", 0},
      {"words", list()},
  };
}

// Speed is fixed at 1 with mode 0 and no curve, so a segment plays its material at normal rate.
ordered_json speedEntry(const std::string& id) {
  return {{"curve_speed", nullptr}, {"id", id}, {"mode", 0}, {"speed", 1}, {"type", "speed"}};
}

// segments starts empty; callers fill it with entries from segment().
ordered_json track(const std::string& id, const std::string& type) {
  return {{"attribute", 0}, {"flag", 0}, {"id", id}, {"segments", list()}, {"type", type}};
}

// renderIndex fills both render_index and track_render_index, and speedId is the only entry of
// extra_material_refs.
ordered_json segment(const std::string& id, const std::string& materialId, const std::string& speedId,
                     int renderIndex, const SegmentTimes& times) {
  // Without a source range the key stays null. With one, the segment plays its material from 0 for
  // as long as it lasts on the timeline: start 5000000 and duration 2000000 give a source of
  // duration 2000000 from start 0, and a target of duration 2000000 from start 5000000.
  ordered_json source = nullptr;
  if (times.hasSource) source = {{"duration", times.duration}, {"start", 0}};
  return {
      {"carton", false},
      {"clip",
       {{"alpha", 1},
        {"flip", {{"horizontal", false}, {"vertical", false}}},
        {"rotation", 0},
        {"scale", {{"x", 1}, {"y", 1}}},
        {"transform", {{"x", 0}, {"y", 0}}}}},
      {"common_keyframes", list()},
      {"enable_adjust", true},
      {"enable_color_correct_adjust", false},
      {"enable_color_curves", true},
      {"enable_color_match_adjust", false},
      {"enable_color_wheels", true},
      {"enable_lut", true},
      {"enable_smart_color_adjust", false},
      {"extra_material_refs", ordered_json::array({speedId})},
      {"group_id", ""},
      {"hdr_settings", {{"intensity", 1}, {"mode", 1}, {"nits", 1000}}},
      {"id", id},
      {"intensifies_audio", false},
      {"is_tone_modify", false},
      {"keyframe_refs", list()},
      {"last_nonzero_volume", 1},
      {"material_id", materialId},
      {"render_index", renderIndex},
      {"reverse", false},
      {"source_timerange", std::move(source)},
      {"speed", 1},
      {"target_timerange", {{"duration", times.duration}, {"start", times.start}}},
      {"template_id", ""},
      {"template_scene", "default"},
      {"track_attribute", 0},
      {"track_render_index", renderIndex},
      {"uniform_scale", {{"on", true}, {"value", 1}}},
      {"visible", true},
      {"volume", 1},
  };
}

ordered_json metaMaterial(const MetaMaterial& m, int64_t nowMs) {
  // A still has no range of its own; the editor marks that with -1.
  const bool still = m.kind == "photo";
  const ordered_json unset = {{"duration", -1}, {"start", -1}};
  // Both extra_info and file_Path come from the original path. extra_info gets the name after the
  // last slash or backslash, so C:\media\a.mp4 gives a.mp4 and file_Path gives C:/media/a.mp4. A
  // path with neither separator is used whole.
  const auto slash = m.path.find_last_of("/\\");
  // The editor lists its media with forward slashes, also on drive-letter paths.
  std::string path = m.path;
  std::replace(path.begin(), path.end(), '\\', '/');
  return {
      {"create_time", nowMs / 1000},
      {"duration", m.duration},
      {"extra_info", slash == std::string::npos ? m.path : m.path.substr(slash + 1)},
      {"file_Path", path},
      {"height", m.height},
      {"id", m.id},
      {"import_time", nowMs / 1000},
      {"import_time_ms", nowMs * 1000},
      {"item_source", 1},
      {"md5", ""},
      {"metetype", m.kind},
      {"roughcut_time_range", still ? unset : ordered_json{{"duration", m.duration}, {"start", 0}}},
      {"sub_time_range", unset},
      {"type", 0},
      {"width", m.width},
  };
}

// draft_materials gets one entry per type, in the order 0, 1, 2, 3, 6, 7, 8; only type 0 carries
// the media, and the rest are empty lists.
ordered_json meta(const std::string& draftId, const std::string& name, const std::string& folderPath,
                  const std::string& rootPath, int64_t nowMs, int64_t duration, ordered_json media) {
  ordered_json materialsList = ordered_json::array();
  for (int type : {0, 1, 2, 3, 6, 7, 8})
    materialsList.push_back(ordered_json{{"type", type}, {"value", type == 0 ? std::move(media) : list()}});
  // The device is rootPath up to its first backslash: D:\drafts gives D:, while a path with no
  // backslash, such as a POSIX one, is used whole.
  const auto backslash = rootPath.find('\\');
  const std::string device = backslash == std::string::npos ? rootPath : rootPath.substr(0, backslash);
  return {
      {"cloud_package_completed_time", ""},
      {"draft_cloud_capcut_purchase_info", ""},
      {"draft_cloud_last_action_download", false},
      {"draft_cloud_materials", list()},
      {"draft_cloud_purchase_info", ""},
      {"draft_cloud_template_id", ""},
      {"draft_cloud_tutorial_info", ""},
      {"draft_cloud_videocut_purchase_info", ""},
      {"draft_cover", ""},
      {"draft_deeplink_url", ""},
      {"draft_enterprise_info",
       {{"draft_enterprise_extra", ""},
        {"draft_enterprise_id", ""},
        {"draft_enterprise_name", ""},
        {"enterprise_material", list()}}},
      {"draft_fold_path", folderPath},
      {"draft_id", draftId},
      {"draft_is_ai_packaging_used", false},
      {"draft_is_ai_shorts", false},
      {"draft_is_ai_translate", false},
      {"draft_is_article_video_draft", false},
      {"draft_is_from_deeplink", "false"},
      {"draft_is_invisible", false},
      {"draft_materials", std::move(materialsList)},
      {"draft_materials_copied_info", list()},
      {"draft_name", name},
      {"draft_new_version", ""},
      {"draft_removable_storage_device", device},
      {"draft_root_path", rootPath},
      {"draft_segment_extra_info", list()},
      {"draft_type", ""},
      {"tm_draft_cloud_completed", ""},
      {"tm_draft_cloud_modified", nowMs},
      {"tm_draft_removed", 0},
      {"tm_duration", duration},
      // The editor keeps this one in microseconds and sorts its draft list by it.
      {"tm_draft_modified", nowMs * 1000},
  };
}

// Invalid UTF-8 in any string is replaced instead of making dump throw, so bad bytes in a name or
// path do not stop the file from being printed.
std::string fileText(const ordered_json& document) {
  return document.dump(4, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace tavrin::draft
