/*
 * Registers the story., presets. and home. bridge methods. Each handler reads its params with the
 * require and optional helpers and calls one action of the story store, the project switcher, the
 * style presets or the home store. The addLoop handlers return their answer at once, null for
 * actions with no result. story.openProject and story.returnHome are registered with add and
 * answer later through their RpcReply, once the switcher's callback reports whether it switched. A
 * json::exception thrown while a store applies a changes object, and an Error from the home store,
 * are rethrown as InvalidParams, so the caller sees a parameter mistake.
 */
#include "server/story_methods.h"

#include "core/base/error.h"
#include "core/project/home_store.h"
#include "core/project/project_switcher.h"
#include "core/project/story_store.h"
#include "core/project/style_presets.h"
#include "server/rpc.h"

namespace tavrin {

// The stores and the switcher are captured by reference, so they must outlive every call of these
// handlers.
void registerStoryMethods(RpcRegistry& rpc, StoryStore& s, ProjectSwitcher& switcher) {
  rpc.addLoop("story.createStory", [&s](const json& p) {
    NewStory fields;
    fields.title = requireString(p, "title");
    fields.description = optionalString(p, "description");
    // A missing aspectRatio falls back to "9:16" and a missing type to "realistic"; description
    // and stylePrompt take optionalString's own default.
    fields.aspectRatio = optionalString(p, "aspectRatio", "9:16");
    fields.type = optionalString(p, "type", "realistic");
    fields.stylePrompt = optionalString(p, "stylePrompt");
    return json{{"storyId", s.createStory(fields).id}};
  });
  rpc.addLoop("story.updateStory", [&s](const json& p) {
    // A json::exception thrown while the store applies `changes`, such as a member of the wrong
    // type, becomes InvalidParams with the json message appended.
    try {
      s.updateStory(requireString(p, "storyId"), requireObject(p, "changes"));
    } catch (const json::exception& e) {
      throw InvalidParams(std::string("changes do not fit the project: ") + e.what());
    }
    return json(nullptr);
  });
  rpc.addLoop("story.deleteStory", [&s](const json& p) {
    s.deleteStory(requireString(p, "storyId"));
    return json(nullptr);
  });
  rpc.addLoop("story.setCurrentStory", [&s](const json& p) {
    // storyId must be present, as text or null.
    s.setCurrentStory(requireTextOrNull(p, "storyId"));
    return json(nullptr);
  });
  rpc.add("story.openProject", [&switcher](const json& p, RpcReply reply) {
    // The reply is copied into the callback, so the request stays open until the switcher calls
    // back with whether the project switched.
    switcher.openProject(requireString(p, "storyId"), [reply](bool switched) { reply.result({{"switched", switched}}); });
  });
  rpc.add("story.returnHome", [&switcher](const json&, RpcReply reply) {
    switcher.returnHome([reply](bool switched) { reply.result({{"switched", switched}}); });
  });
  rpc.addLoop("story.createChapter", [&s](const json& p) {
    std::optional<std::string> parent;
    // An absent or null parentId leaves parent empty; any other value must be a string.
    if (p.contains("parentId") && !p["parentId"].is_null()) parent = requireString(p, "parentId");
    return json{{"chapterId", s.createChapter(requireString(p, "storyId"), requireString(p, "title"), parent)}};
  });
  rpc.addLoop("story.updateChapter", [&s](const json& p) {
    try {
      s.updateChapter(requireString(p, "storyId"), requireString(p, "chapterId"),
                      requireObject(p, "changes"));
    } catch (const json::exception& e) {
      throw InvalidParams(std::string("changes do not fit the chapter: ") + e.what());
    }
    return json(nullptr);
  });
  rpc.addLoop("story.deleteChapter", [&s](const json& p) {
    s.deleteChapter(requireString(p, "storyId"), requireString(p, "chapterId"));
    return json(nullptr);
  });
  rpc.addLoop("story.setCurrentChapter", [&s](const json& p) {
    s.setCurrentChapter(requireTextOrNull(p, "chapterId"));
    return json(nullptr);
  });
  rpc.addLoop("story.importNovel", [&s](const json& p) {
    s.importNovel(requireString(p, "storyId"), requireString(p, "title"), requireString(p, "text"));
    return json(nullptr);
  });
  // Params are ignored; each preset goes out as {id, name, prompt} in the order stylePresets()
  // gives.
  rpc.addLoop("presets.list", [](const json&) {
    json list = json::array();
    for (const auto& preset : stylePresets())
      list.push_back({{"id", preset.id}, {"name", preset.name}, {"prompt", preset.prompt}});
    return list;
  });
}

void registerHomeMethods(RpcRegistry& rpc, HomeStore& home) {
  rpc.addLoop("home.setProjectView", [&home](const json& p) {
    // The view is read outside the try, so a missing or non-text projectView never reaches the
    // Error handler below.
    const std::string view = requireString(p, "projectView");
    try {
      home.setProjectView(view);
    } catch (const Error& e) {
      throw InvalidParams(e.what());  // a view the store does not know
    }
    return json(nullptr);
  });
}

}  // namespace tavrin
