#pragma once
// From a chapter to proposed shots: the fixed storyboard request sent to the language model,
// and the reading of its answer. Models wrap their JSON in fences, put reasoning blocks in
// front of it and get cut off by their output limit, so the answer is cleaned, repaired and,
// as a last resort, its arrays are dug out one by one. Pure functions, safe on any thread.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

using json = nlohmann::json;

// What a storyboard generation proposes for one chapter: shots (not yet matched against the
// asset library, no ids) and suggested characters and scenes, each with every key the model
// gave plus `type` "character" or "scene".
struct StoryboardProposal {
  json shots = json::array();
  json suggestions = json::array();
};

// The request text: the fixed instructions, then the chapter text as the last line.
std::string storyboardRequest(const std::string& chapterText);

// Drops ```json fences and <think> blocks (any letter case) and trims; an answer that does
// not start with "[" is then cut to the span from its first "{" to its last "}".
std::string cleanAnswer(std::string_view content);

// Closes what a cut-off JSON text left open: the string it ended in, then every object and
// array, innermost first. An empty text becomes "{}".
std::string repairJson(std::string_view text);

// The array under `key` ("shots", "characters", "scenes"): its end is found by matching
// brackets outside strings; an array that never closes is taken to the end of the text (or to
// the next of the other keys) and repaired. Nothing when it cannot be read.
std::optional<json> extractArray(std::string_view text, const std::string& key);

// Cleans and parses an answer: as it is, then repaired, then array by array. Throws Error
// with the first parse error's message when no shots can be read at all.
json parseStoryboardAnswer(std::string_view content);

// The proposal of a parsed answer (a list of shots, or an object with shots, characters and
// scenes). Throws Error("AI 返回的数据格式不正确") for anything else and for an answer without
// a single shot, so that a refusal never replaces a storyboard.
StoryboardProposal proposalFromAnswer(const json& parsed);

// Shots made from the chapter's non-blank lines, for when no language model is configured.
StoryboardProposal offlineStoryboard(const std::string& chapterText);

}  // namespace tavrin
