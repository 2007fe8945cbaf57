#pragma once
// The project ("story") and chapter records. Keys the program does not know are kept as they
// were read, so data from a newer or older program is never dropped.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

using json = nlohmann::json;

struct Chapter {
  std::string id;
  std::string title;
  std::string content;
  int64_t order = 0;
  std::optional<std::string> parentId;
  int64_t lastUpdated = 0;
  std::vector<Chapter> children;
  json extra = json::object();
};

struct Story {
  std::string id;
  std::string title;
  std::string description;
  std::string aspectRatio = "9:16";
  std::string type = "realistic";
  std::string stylePrompt;
  int64_t createdAt = 0;
  int64_t updatedAt = 0;
  std::vector<Chapter> chapters;
  std::optional<std::string> coverUrl;
  json extra = json::object();
};

void to_json(json& j, const Chapter& c);
void from_json(const json& j, Chapter& c);
void to_json(json& j, const Story& s);
// Every field of the project but its chapters.
json storyWithoutChapters(const Story& s);
void from_json(const json& j, Story& s);

// Lays the members of `changes` over a story (`updateStory`); id changes are ignored.
void mergeStory(Story& story, const json& changes);
// Lays the members of `changes` over a chapter (`updateChapter`); id and children are kept.
void mergeChapter(Chapter& chapter, const json& changes);

}  // namespace tavrin
