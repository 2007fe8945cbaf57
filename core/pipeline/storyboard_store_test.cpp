// The storyboard store's actions: renumbering, the project file, the cover rule, suggestions
// becoming assets, and what a restart restores. Every test ends with the mirror built from the
// published patches equal to the store.
#include "core/pipeline/storyboard_store.h"

#include <gtest/gtest.h>

#include "core/pipeline/storyboard_store_fixture.h"

namespace tavrin {
namespace {

using test::StoryboardStoreTest;

// Pairs each shot's description with its sequence, in list order. A missing member reads as "" or
// 0, so a shot without a sequence shows as 0 instead of throwing.
std::vector<std::pair<std::string, int>> descriptionsAndSequences(const json& shots) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& s : shots) out.emplace_back(s.value("description", ""), s.value("sequence", 0));
  return out;
}

using Order = std::vector<std::pair<std::string, int>>;

TEST_F(StoryboardStoreTest, EditsRenumberTheChapter) {
  // threeShots inserts each shot at ids.size(), so they land in order a, b, c with sequences 1 to
  // 3; insertShot fills in the defaults checked below.
  const auto ids = threeShots(chapter1);
  EXPECT_EQ(descriptionsAndSequences(store->chapterShots(chapter1)), (Order{{"a", 1}, {"b", 2}, {"c", 3}}));
  const json& first = store->chapterShots(chapter1)[0];
  EXPECT_EQ(first["id"], ids[0]);
  EXPECT_EQ(first["chapterId"], chapter1);
  EXPECT_EQ(first["duration"], 3);
  EXPECT_EQ(first["dialogue"], "");
  EXPECT_EQ(first["characterIds"], json::array());
  EXPECT_EQ(first["videoStatus"], "pending");

  // Inserting at place 0 pushes every later shot down one, because sequences follow places: a 1→2,
  // b 2→3, c 3→4.
  store->insertShot(chapter1, 0, {{"description", "top"}});
  EXPECT_EQ(descriptionsAndSequences(store->chapterShots(chapter1)),
            (Order{{"top", 1}, {"a", 2}, {"b", 3}, {"c", 4}}));
  // 99 is past the end of four shots, so "end" is appended as the fifth. Moving place 0 ("top") to
  // place 3 then gives a, b, c, top, end, with sequences rewritten 1 to 5.
  store->insertShot(chapter1, 99, {{"description", "end"}});
  store->reorderShots(chapter1, 0, 3);
  EXPECT_EQ(descriptionsAndSequences(store->chapterShots(chapter1)),
            (Order{{"a", 1}, {"b", 2}, {"c", 3}, {"top", 4}, {"end", 5}}));
  // 9 is beyond the five shots, so the list and its sequences stay as they were.
  store->reorderShots(chapter1, 0, 9);  // out of range: nothing moves
  store->selectShot(ids[1]);
  // Deleting the selected shot also clears the selection, and "c" moves up to sequence 2.
  store->deleteShot(chapter1, ids[1]);
  EXPECT_EQ(descriptionsAndSequences(store->chapterShots(chapter1)),
            (Order{{"a", 1}, {"c", 2}, {"top", 3}, {"end", 4}}));
  EXPECT_EQ(store->selectedShotId(), std::nullopt);

  // addShot keeps the caller's sequence.
  const std::string added = store->addShot(chapter2, {{"sequence", 7}, {"description", "手动"}, {"id", "mine"}});
  // The store gives the shot an id of its own and ignores the "id" passed in. It keeps sequence 7
  // instead of renumbering it to 1.
  EXPECT_NE(added, "mine");
  EXPECT_EQ(store->chapterShots(chapter2)[0]["sequence"], 7);
  EXPECT_EQ(store->chapterShots(chapter2)[0]["id"], added);
  EXPECT_EQ(store->chapterShots(chapter2)[0]["videoStatus"], "pending");
  // The mirror is built only from published patches, so this equality shows that every change
  // above was published.
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardStoreTest, WritesOnlyTheOpenProjectsChapters) {
  // "c1" is not one of the fixture project's chapters, so its shots must not reach this project's
  // file; the expected file below holds chapter1 alone.
  store->setShots("c1", json::array({{{"id", "x"}, {"sequence", 1}}}));  // the sample project's chapter
  store->setSuggestions(chapter1, json::array({{{"name", "林月"}, {"type", "character"}}}));
  const auto ids = threeShots(chapter1);
  store->updateShot(chapter1, ids[0], {{"dialogue", "林月：走"}});

  // The file holds the two maps keyed by chapter id, with the store's current lists. fileHolds
  // polls because the write is done off the loop.
  const json expected = {{"shots", {{chapter1, store->chapterShots(chapter1)}}},
                         {"suggestions", {{chapter1, store->chapterSuggestions(chapter1)}}}};
  EXPECT_TRUE(fileHolds(expected));
  EXPECT_EQ(store->chapterShots(chapter1)[0]["dialogue"], "林月：走");
  EXPECT_EQ(mirror, store->snapshot());

  // null takes a member away (an end frame following the first frame's characters again), in the
  // mirror and in the file; a member that is not there stays absent.
  store->updateShot(chapter1, ids[0], {{"endCharacterIds", {"a"}}});
  // A null in the changes removes the member. endSceneId was never set, so it stays absent and is
  // not written as null.
  store->updateShot(chapter1, ids[0], {{"endCharacterIds", nullptr}, {"endSceneId", nullptr}});
  EXPECT_FALSE(store->chapterShots(chapter1)[0].contains("endCharacterIds"));
  EXPECT_FALSE(store->chapterShots(chapter1)[0].contains("endSceneId"));
  EXPECT_EQ(mirror, store->snapshot());
  EXPECT_TRUE(fileHolds({{"shots", {{chapter1, store->chapterShots(chapter1)}}},
                         {"suggestions", {{chapter1, store->chapterSuggestions(chapter1)}}}}));
}

TEST_F(StoryboardStoreTest, LoadingMergesTheFileIncludingItsOlderForm) {
  // chapter2 is in the store but not in the file. The merge replaces only the chapters the file
  // has, so "kept" survives.
  store->setShots(chapter2, json::array({{{"id", "kept"}, {"sequence", 1}}}));
  const json fromFile = json::array({{{"id", "f1"}, {"sequence", 1}, {"imageUrl", "http://asset.localhost/a.png"}}});
  writeStoryboardFile(json{{"shots", {{chapter1, fromFile}}}, {"suggestions", {{chapter1, json::array({{{"name", "客厅"}}})}}}}.dump());
  loadShots(projectId);
  EXPECT_EQ(store->chapterShots(chapter1), fromFile);
  EXPECT_EQ(store->chapterSuggestions(chapter1).size(), 1u);
  EXPECT_EQ(store->chapterShots(chapter2)[0]["id"], "kept");

  // An older file is the shot map alone; suggestions stay.
  const json older = json::array({{{"id", "o1"}, {"sequence", 1}}});
  // The older form has the chapter-to-shots map at the top level, without "shots" or "suggestions"
  // keys; the suggestions already in the store are left as they are.
  writeStoryboardFile(json{{chapter1, older}}.dump());
  loadShots(projectId);
  EXPECT_EQ(store->chapterShots(chapter1), older);
  EXPECT_EQ(store->chapterSuggestions(chapter1).size(), 1u);

  // An unreadable file leaves everything as it is.
  writeStoryboardFile("{\"shots\": ");
  loadShots(projectId);
  EXPECT_EQ(store->chapterShots(chapter1), older);

  test::LogCapture logs;
  // A project id the context does not know is logged, and nothing is loaded.
  loadShots("no-such-project");
  EXPECT_TRUE(logs.has("Story not found for loading shots: no-such-project"));
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardStoreTest, TheFirstShotOfTheFirstChapterGivesTheCover) {
  // Reads the cover from the project store, where the context's setCoverUrl puts it.
  auto cover = [&] { return stories.findStory(projectId)->coverUrl; };
  // Loading gives a project without a cover the first shot's main image when it has no first frame.
  writeStoryboardFile(json{{"shots", {{chapter1, {{{"id", "s2"}, {"sequence", 2}, {"imageUrl", "two.png"}},
                                                  {{"id", "s1"}, {"sequence", 1}, {"imageUrl", "one.png"}}}}}}}.dump());
  // The file lists s2 before s1, yet the cover becomes "one.png". So the first shot is the one
  // with the lowest sequence, not the first in the file.
  loadShots(projectId);
  EXPECT_EQ(cover(), "one.png");

  // A new first frame of that shot replaces it; the second chapter's first shot does not, nor
  // does the second shot.
  store->updateShot(chapter1, "s1", {{"startFrameImageUrl", "frame.png"}});
  EXPECT_EQ(cover(), "frame.png");
  // chapter2 is the second top-level chapter, so frames on its shots never touch the cover.
  const auto second = threeShots(chapter2);
  store->updateShot(chapter2, second[0], {{"startFrameImageUrl", "other.png"}});
  store->updateShot(chapter1, "s2", {{"startFrameImageUrl", "later.png"}});
  EXPECT_EQ(cover(), "frame.png");

  // A project with a cover keeps it on loading.
  loadShots(projectId);
  EXPECT_EQ(cover(), "frame.png");
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardStoreTest, SuggestionsBecomeAssets) {
  // 老王 is already a library character, so its suggestion is skipped by addAllSuggestions.
  characters.push_back({{"id", "old"}, {"name", "老王"}});
  const json suggestions = json::parse(R"([
    {"name": "林月", "image_prompt": "全身照，林月", "description": "女主角", "age": 20, "type": "character"},
    {"name": "林月", "image_prompt": "又一个", "type": "character"},
    {"name": "老王", "image_prompt": "p", "type": "character"},
    {"name": "客厅", "image_prompt": "客厅，无人", "type": "scene"}])");
  store->setSuggestions(chapter1, suggestions);

  // Index 3 is 客厅, a scene, so it goes through addScene and gets the fixture id "scene-1". The
  // record takes type "indoor", an empty image and the suggestion's image_prompt as its prompt.
  store->addSuggestion(chapter1, 3);
  EXPECT_EQ(scenes.back(), json::parse(R"({"id": "scene-1", "storyId": ")" + projectId + R"(", "name": "客厅",
    "description": "", "folderId": null, "type": "indoor", "imageUrl": "", "prompt": "客厅，无人",
    "generationParams": {"seed": -1, "steps": 20, "denoise": 1, "width": 720, "height": 1280}})"));
  auto notices = takeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "已添加到素材库");
  EXPECT_EQ(notices[0].text, "客厅 已添加，请前往素材库生成图片。");

  // The second 林月 is skipped as a repeat, 老王 and 客厅 are already there.
  store->addAllSuggestions(chapter1);
  // Of the four suggestions only the first 林月 is new, so characters grows from 1 to 2. The new
  // record takes "protagonist", the suggestion's description and its image_prompt.
  ASSERT_EQ(characters.size(), 2u);
  EXPECT_EQ(characters[1], json::parse(R"({"id": "character-2", "storyId": ")" + projectId + R"(", "name": "林月",
    "description": "女主角", "folderId": null, "type": "protagonist", "images": {"front": ""}, "imageUrl": "",
    "prompt": "全身照，林月", "generationParams": {"seed": -1, "steps": 20, "denoise": 1, "width": 720, "height": 1280}})"));
  // A second call finds nothing new and gives the "无新素材" notice. Each call gives exactly one
  // notice.
  store->addAllSuggestions(chapter1);
  notices = takeNotices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].title, "批量添加成功");
  EXPECT_EQ(notices[0].text, "已添加 1 个素材到素材库。");
  EXPECT_EQ(notices[1].title, "无新素材");
  EXPECT_EQ(notices[1].text, "所有素材均已存在。");

  // Removing index 1 leaves three of the four suggestions; adding them to the library did not
  // remove any.
  store->removeSuggestion(chapter1, 1);
  EXPECT_EQ(store->chapterSuggestions(chapter1).size(), 3u);
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardStoreTest, ARestartNeverFindsAGenerationRunning) {
  json saved = store->snapshot();
  saved["shots"] = {{chapter1, json::array({{{"id", "s"}, {"sequence", 1}}})}};
  // The saved generation flags are ignored on restore, while the other fields come back as they
  // were saved.
  saved["isGenerating"] = true;
  saved["generationProgress"] = 40;
  saved["selectedShotId"] = "s";
  saved["videoWorkflowId"] = "wan_first_last";
  store->applyRestored(saved);
  EXPECT_FALSE(store->isGenerating());
  EXPECT_EQ(store->generationProgress(), 0);
  EXPECT_EQ(store->selectedShotId(), "s");
  EXPECT_EQ(store->videoWorkflowId(), "wan_first_last");
  EXPECT_EQ(store->chapterShots(chapter1).size(), 1u);

  json damaged = saved;
  // Shots that are not a list make the restore throw. The store then keeps the state of the
  // restore before, with its one shot.
  damaged["shots"] = {{chapter1, "not a list"}};
  EXPECT_ANY_THROW(store->applyRestored(damaged));
  EXPECT_EQ(store->chapterShots(chapter1).size(), 1u);
}

TEST_F(StoryboardStoreTest, SelectingAShotClearsTheClipAndAssetSelections) {
  const auto ids = threeShots(chapter1);
  json ops;
  // Keeps only the operations of the latest patch.
  store->listen([&](const StorePatch& p) { ops = p.ops; });

  store->selectShot(ids[1]);
  EXPECT_EQ(store->selectedShotId(), ids[1]);
  // One replace of /selectedShotId, and the context is asked once to clear the other selections.
  EXPECT_EQ(ops, json::parse(R"([{"op": "replace", "path": "/selectedShotId", "value": ")" + ids[1] + R"("}])"));
  EXPECT_EQ(otherSelectionsCleared, 1);

  // The shot already selected: the others are cleared again (a clip may have been selected
  // meanwhile), and the store has nothing to say.
  ops = nullptr;
  store->selectShot(ids[1]);
  EXPECT_EQ(otherSelectionsCleared, 2);
  EXPECT_TRUE(ops.is_null());

  // Clearing the shot leaves the others alone.
  store->selectShot(std::nullopt);
  EXPECT_EQ(otherSelectionsCleared, 2);
  EXPECT_EQ(store->selectedShotId(), std::nullopt);
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardStoreTest, AManualShotFollowsTheLastOneWithTheDefaults) {
  // Each manual shot follows the chapter's last one, giving sequences 1 and 2.
  const std::string first = store->addManualShot(chapter1);
  const std::string second = store->addManualShot(chapter1);
  const json& shots = store->chapterShots(chapter1);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[0], json({{"id", first},
                            {"chapterId", chapter1},
                            {"sequence", 1},
                            {"description", ""},
                            {"duration", 3},
                            {"characterIds", json::array()},
                            {"videoStatus", "pending"}}));
  EXPECT_EQ(shots[1]["id"], second);
  EXPECT_EQ(shots[1]["sequence"], 2);
  // Without any suggestions the file still holds an empty suggestions object next to the shots.
  EXPECT_TRUE(fileHolds({{"shots", {{chapter1, shots}}}, {"suggestions", json::object()}}));
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardStoreTest, TheScriptStatusIsShownButNeverSaved) {
  json ops;
  int published = 0;
  store->listen([&](const StorePatch& p) {
    ops = p.ops;
    ++published;
  });
  // Before any status is set, the default reads as not configured with no takeover.
  EXPECT_EQ(store->snapshot()["scriptStatus"], json::parse(R"({"configured": false, "takenOver": null})"));

  StoryboardScriptStatus status{true, StoryboardScriptStatus::TakenOver{"custom_1", "工作流 / 分镜"}};
  store->setScriptStatus(status);
  EXPECT_EQ(ops, json::parse(R"([{"op": "replace", "path": "/scriptStatus",
      "value": {"configured": true, "takenOver": {"apiId": "custom_1", "path": "工作流 / 分镜"}}}])"));
  // The same status again publishes nothing, so the count stays at 1.
  store->setScriptStatus(status);
  EXPECT_EQ(published, 1);

  // The workflow went away: the badge names its id.
  status.takenOver->path.reset();
  // With the workflow's path reset, the published takeover keeps the id and carries path null.
  store->setScriptStatus(status);
  EXPECT_EQ(ops[0]["value"]["takenOver"], json::parse(R"({"apiId": "custom_1", "path": null})"));

  // The status is left out of what is saved, while videoWorkflowId is kept.
  EXPECT_FALSE(store->persistedState({}).contains("scriptStatus"));
  EXPECT_TRUE(store->persistedState({}).contains("videoWorkflowId"));
  EXPECT_EQ(mirror, store->snapshot());
}

}  // namespace
}  // namespace tavrin
