import { describe, expect, it } from "vitest";
import { batchReferences, folderPath, parentFolderId, visibleAssets, visibleFolders } from "./panelListing";

const folders = [
  { id: "f1", storyId: "s1", name: "主角", parentId: null },
  { id: "f2", storyId: "s1", name: "童年", parentId: "f1" },
  { id: "f3", storyId: "s2", name: "别的项目", parentId: null },
  { id: "x", storyId: "s1", name: "环", parentId: "y" },
  { id: "y", storyId: "s1", name: "环2", parentId: "x" },
];

const assets = [
  { id: "a", storyId: "s1", name: "林舟" },
  { id: "b", storyId: "s1", name: "Lin Zhou", folderId: null },
  { id: "c", storyId: "s1", name: "苏晴", folderId: "f1" },
  { id: "d", storyId: "s2", name: "林舟" },
  { id: "e", storyId: "s1", name: "小林", folderId: "f2" },
];

describe("asset panel listing", () => {
  it.each([
    { folder: null, query: "", ids: ["a", "b"], why: "the root holds assets without a folder, of this project only" },
    { folder: "f1", query: "", ids: ["c"], why: "a folder holds its own assets, not its subfolders'" },
    { folder: null, query: "lin", ids: ["b"], why: "search is a case-insensitive part of the name" },
    { folder: null, query: "  林 ", ids: ["a"], why: "search text is trimmed" },
    { folder: "f2", query: "晴", ids: [], why: "nothing matches" },
  ])("$why", ({ folder, query, ids }) => {
    expect(visibleAssets(assets, "s1", folder, query).map((a) => a.id)).toEqual(ids);
  });

  it("lists the open folder's subfolders of this project", () => {
    expect(visibleFolders(folders, "s1", null).map((f) => f.id)).toEqual(["f1"]);
    expect(visibleFolders(folders, "s1", "f1").map((f) => f.id)).toEqual(["f2"]);
  });

  it.each([
    { folder: null, path: [], parent: null },
    { folder: "f2", path: ["主角", "童年"], parent: "f1" },
    { folder: "x", path: ["环2", "环"], parent: "y" },
    { folder: "gone", path: [], parent: null },
  ])("path to $folder", ({ folder, path, parent }) => {
    expect(folderPath(folders, folder).map((f) => f.name)).toEqual(path);
    expect(parentFolderId(folders, folder)).toBe(parent);
  });

  it("classifies batch ids as characters when a character has the id, else scenes", () => {
    expect(batchReferences(new Set(["c1", "s9"]), [{ id: "c1" }])).toEqual([
      { assetId: "c1", type: "character" },
      { assetId: "s9", type: "scene" },
    ]);
  });
});
