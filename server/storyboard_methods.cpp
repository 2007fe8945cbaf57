/*
 * Registers the storyboard.* bridge methods, each checking its params and then calling the
 * storyboard store action of the same name. Three local helpers add the shapes the shared require
 * helpers lack: a non-negative index, a list of objects, and an optional object that defaults to
 * {}. storyboard.generateStoryboard answers through its RpcReply when the store reports the
 * generation's outcome. Every other method answers on the loop at once, with null, a flag or the
 * new shot id.
 */
#include "server/storyboard_methods.h"

#include "core/pipeline/storyboard_store.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

// Rejects negatives before the cast, so -1 cannot wrap round to a huge size_t; a fraction such as
// 0.5 or a string such as "1" is already refused by requireInt.
size_t requireIndex(const json& params, const char* name) {
  const int64_t v = requireInt(params, name);
  if (v < 0) throw InvalidParams(std::string("Parameter ") + name + " must not be negative");
  return static_cast<size_t>(v);
}

// A list of records (shots, suggestions).
json requireRecordList(const json& params, const char* name) {
  // Every item must be an object; an empty list passes. The list is returned by value, so the
  // store gets a copy.
  const json& v = requireMember(params, name);
  if (!v.is_array()) throw InvalidParams(std::string(name) + " must be a list");
  for (const auto& item : v)
    if (!item.is_object()) throw InvalidParams(std::string(name) + " must hold objects");
  return v;
}

const json& optionalObject(const json& params, const char* name) {
  // A function-local static, so the returned reference stays valid after the call. An absent or
  // null member gives {}; any other value must be an object.
  static const json empty = json::object();
  if (!params.contains(name) || params[name].is_null()) return empty;
  return requireObject(params, name);
}

}  // namespace

void registerStoryboardMethods(RpcRegistry& rpc, StoryboardStore& s) {
  rpc.add("storyboard.generateStoryboard", [&s](const json& p, RpcReply reply) {
    // Both params are read before the store is called, so a missing text fails before any
    // generation starts.
    const std::string chapterId = requireString(p, "chapterId");
    const std::string text = requireString(p, "text");
    s.generateStoryboard(chapterId, text, [reply](const GenerationOutcome& outcome) {
      json result = {{"status", outcome.status}};
      // Only a failed outcome carries error; any other status answers {status} alone.
      if (outcome.status == "failed") result["error"] = outcome.error;
      reply.result(std::move(result));
    });
  });
  rpc.addLoop("storyboard.generateFromEditor", [&s](const json& p) {
    const std::string chapterId = requireString(p, "chapterId");
    // Answers at once with whether the store started; it does not wait for the generation to end.
    return json{{"started", s.generateFromEditor(chapterId, requireString(p, "text"))}};
  });
  rpc.addLoop("storyboard.cancelGeneration", [&s](const json&) {
    s.cancelGeneration();
    return json(nullptr);
  });
  rpc.addLoop("storyboard.loadProjectShots", [&s](const json& p) {
    s.loadProjectShots(requireString(p, "storyId"));
    return json(nullptr);
  });
  rpc.addLoop("storyboard.updateShot", [&s](const json& p) {
    s.updateShot(requireString(p, "chapterId"), requireString(p, "shotId"), requireObject(p, "changes"));
    return json(nullptr);
  });
  rpc.addLoop("storyboard.reorderShots", [&s](const json& p) {
    // Both positions go through requireIndex, so a negative or non-integer from or to is
    // InvalidParams.
    s.reorderShots(requireString(p, "chapterId"), requireIndex(p, "from"), requireIndex(p, "to"));
    return json(nullptr);
  });
  rpc.addLoop("storyboard.deleteShot", [&s](const json& p) {
    s.deleteShot(requireString(p, "chapterId"), requireString(p, "shotId"));
    return json(nullptr);
  });
  rpc.addLoop("storyboard.insertShot", [&s](const json& p) {
    const std::string chapterId = requireString(p, "chapterId");
    const size_t index = requireIndex(p, "index");
    // shot may be absent or null, and the store then gets an empty object; a non-object such as
    // "x" is refused.
    return json{{"shotId", s.insertShot(chapterId, index, optionalObject(p, "shot"))}};
  });
  rpc.addLoop("storyboard.addShot", [&s](const json& p) {
    const std::string chapterId = requireString(p, "chapterId");
    // Unlike insertShot, addShot requires shot to be an object.
    return json{{"shotId", s.addShot(chapterId, requireObject(p, "shot"))}};
  });
  rpc.addLoop("storyboard.addManualShot", [&s](const json& p) {
    return json{{"shotId", s.addManualShot(requireString(p, "chapterId"))}};
  });
  rpc.addLoop("storyboard.selectShot", [&s](const json& p) {
    // shotId must be present, as text or null.
    s.selectShot(requireTextOrNull(p, "shotId"));
    return json(nullptr);
  });
  rpc.addLoop("storyboard.setShots", [&s](const json& p) {
    const std::string chapterId = requireString(p, "chapterId");
    // Each shot must be an object, so a list such as [1, 2] is refused before the store sees it.
    s.setShots(chapterId, requireRecordList(p, "shots"));
    return json(nullptr);
  });
  rpc.addLoop("storyboard.setSuggestions", [&s](const json& p) {
    const std::string chapterId = requireString(p, "chapterId");
    s.setSuggestions(chapterId, requireRecordList(p, "suggestions"));
    return json(nullptr);
  });
  rpc.addLoop("storyboard.removeSuggestion", [&s](const json& p) {
    s.removeSuggestion(requireString(p, "chapterId"), requireIndex(p, "index"));
    return json(nullptr);
  });
  rpc.addLoop("storyboard.setVideoWorkflowId", [&s](const json& p) {
    s.setVideoWorkflowId(requireString(p, "workflowId"));
    return json(nullptr);
  });
  rpc.addLoop("storyboard.addSuggestion", [&s](const json& p) {
    // index names a position in the chapter's suggestions and must be a non-negative integer.
    s.addSuggestion(requireString(p, "chapterId"), requireIndex(p, "index"));
    return json(nullptr);
  });
  rpc.addLoop("storyboard.addAllSuggestions", [&s](const json& p) {
    s.addAllSuggestions(requireString(p, "chapterId"));
    return json(nullptr);
  });
}

}  // namespace tavrin
