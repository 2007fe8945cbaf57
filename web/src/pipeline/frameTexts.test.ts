import { expect, it } from "vitest";
import { frameAspect, pickFirstFrameScene, sceneButton, toggleCharacter } from "./frameTexts";
import type { Shot } from "./storyboardMirror";

const shot = (extra: Partial<Shot>): Shot => ({ id: "s", chapterId: "c", sequence: 1, characterIds: [], videoStatus: "pending", ...extra });
const sources = {
  scenes: [{ id: "sc", storyId: "p", name: "雨夜小屋" }] as never[],
  resources: [{ id: "r1", name: "街角.png" }, { id: "r2", name: "" }] as never[],
  shots: [shot({ id: "o", sequence: 7 })],
};

it.each([
  ["start", {}, "选择场景", false],
  ["start", { sceneId: "sc" }, "雨夜小屋", true],
  ["start", { referenceShotId: "o", referenceShotFrame: "end" }, "分镜 #7 [尾帧]", true],
  ["start", { referenceShotId: "o" }, "分镜 #7 [首帧]", true],
  ["start", { referenceShotId: "gone", sceneId: "sc" }, "未知分镜", true],
  ["start", { resourceId: "r1" }, "街角.png", true],
  ["start", { resourceId: "r2" }, "资源库图片", true],
  ["end", { sceneId: "sc" }, "与首帧相同 (默认)", false],
  ["end", { endSceneId: "sc" }, "雨夜小屋", true],
  ["end", { endSceneId: "gone" }, "未知场景", true],
] as const)("the %s frame's scene button for %o reads %s", (frame, fields, text, chosen) => {
  expect(sceneButton(shot(fields), frame, sources)).toEqual({ text, chosen });
});

it("picks: a first-frame scene source replaces the others; the end frame's characters start as a copy", () => {
  expect(pickFirstFrameScene("asset", "sc")).toEqual({ sceneId: "sc", referenceShotId: null, referenceShotFrame: null, resourceId: null });
  expect(pickFirstFrameScene("shot", "o", "end")).toEqual({ referenceShotId: "o", referenceShotFrame: "end", sceneId: null, resourceId: null });
  expect(pickFirstFrameScene("resource", "r1")).toEqual({ resourceId: "r1", sceneId: null, referenceShotId: null, referenceShotFrame: null });
  const s = shot({ characterIds: ["a", "b"] });
  expect(toggleCharacter(s, "end", "b")).toEqual({ endCharacterIds: ["a"] });
  expect(toggleCharacter(s, "end", "c")).toEqual({ endCharacterIds: ["a", "b", "c"] });
  expect(toggleCharacter(shot({ characterIds: ["a"], endCharacterIds: [] }), "end", "c")).toEqual({ endCharacterIds: ["c"] });
  expect(toggleCharacter(s, "start", "a")).toEqual({ characterIds: ["b"] });
});

it.each([
  ["9:16", "9 / 16"],
  ["1:1", "1 / 1"],
  ["16:9", "16 / 9"],
  [undefined, "16 / 9"],
] as const)("a %s project's picture box is %s", (ratio, aspect) => {
  expect(frameAspect(ratio)).toBe(aspect);
});
