/*
 * Converts chapters and projects to and from JSON and merges partial changes into them. Unknown
 * members are kept in `extra` on reading and written back first on writing, with the known fields
 * laid over them. Each merge turns the record into JSON, overlays the changes and parses the
 * result back, so a change gets the same type checks as a stored record.
 */
#include "core/project/story.h"

#include "core/base/json_fields.h"

namespace tavrin {


// Known fields are assigned after `extra` is copied, so an extra member with a known name is
// overwritten; parentId is written only when set, and children convert recursively.
void to_json(json& j, const Chapter& c) {
  j = c.extra.is_object() ? c.extra : json::object();
  j["id"] = c.id;
  j["title"] = c.title;
  j["content"] = c.content;
  j["order"] = c.order;
  if (c.parentId) j["parentId"] = *c.parentId;
  j["lastUpdated"] = c.lastUpdated;
  j["children"] = c.children;
}

void from_json(const json& j, Chapter& c) {
  if (!j.is_object()) throw json::type_error::create(302, "chapter is not an object", &j);
  readField(j, "id", c.id);
  readField(j, "title", c.title);
  readField(j, "content", c.content);
  // These members are read only when they have the expected JSON type; otherwise the field keeps
  // the value it already had.
  if (auto it = j.find("order"); it != j.end() && it->is_number()) c.order = it->get<int64_t>();
  if (auto it = j.find("parentId"); it != j.end() && it->is_string()) c.parentId = it->get<std::string>();
  if (auto it = j.find("lastUpdated"); it != j.end() && it->is_number())
    c.lastUpdated = it->get<int64_t>();
  readField(j, "children", c.children);
  // `extra` gets every member except the seven known names, so writing the chapter back reproduces
  // them.
  c.extra = unknownMembers(
      j, {"id", "title", "content", "order", "parentId", "lastUpdated", "children"});
}

void to_json(json& j, const Story& s) {
  j = storyWithoutChapters(s);
  j["chapters"] = s.chapters;
}

// Holds all project fields except the chapters, so callers can send a project without its tree;
// coverUrl appears only when set.
json storyWithoutChapters(const Story& s) {
  json j = s.extra.is_object() ? s.extra : json::object();
  j["id"] = s.id;
  j["title"] = s.title;
  j["description"] = s.description;
  j["aspectRatio"] = s.aspectRatio;
  j["type"] = s.type;
  j["stylePrompt"] = s.stylePrompt;
  j["createdAt"] = s.createdAt;
  j["updatedAt"] = s.updatedAt;
  if (s.coverUrl) j["coverUrl"] = *s.coverUrl;
  return j;
}

void from_json(const json& j, Story& s) {
  if (!j.is_object()) throw json::type_error::create(302, "project is not an object", &j);
  readField(j, "id", s.id);
  readField(j, "title", s.title);
  readField(j, "description", s.description);
  readField(j, "aspectRatio", s.aspectRatio);
  readField(j, "type", s.type);
  readField(j, "stylePrompt", s.stylePrompt);
  if (auto it = j.find("createdAt"); it != j.end() && it->is_number()) s.createdAt = it->get<int64_t>();
  if (auto it = j.find("updatedAt"); it != j.end() && it->is_number()) s.updatedAt = it->get<int64_t>();
  readField(j, "chapters", s.chapters);
  if (auto it = j.find("coverUrl"); it != j.end() && it->is_string()) s.coverUrl = it->get<std::string>();
  s.extra = unknownMembers(j, {"id", "title", "description", "aspectRatio", "type", "stylePrompt",
                                 "createdAt", "updatedAt", "chapters", "coverUrl"});
}

// A member of the wrong type makes the final get throw before `story` is assigned, so the story
// stays unchanged; new unknown members end up in `extra`. A null coverUrl is removed so it reads
// back as unset.
void mergeStory(Story& story, const json& changes) {
  if (!changes.is_object()) return;
  json merged = story;
  for (auto& [k, v] : changes.items())
    if (k != "id") merged[k] = v;
  if (changes.contains("coverUrl") && changes["coverUrl"].is_null()) merged.erase("coverUrl");
  story = merged.get<Story>();
}

// Skipping children keeps a change from replacing the subtree; a null parentId is not read as a
// string, so the merged chapter has no parent.
void mergeChapter(Chapter& chapter, const json& changes) {
  if (!changes.is_object()) return;
  json merged = chapter;
  for (auto& [k, v] : changes.items())
    if (k != "id" && k != "children") merged[k] = v;
  chapter = merged.get<Chapter>();
}

}  // namespace tavrin
