import { beforeEach, expect, it, vi } from "vitest";
import type { Task } from "../assets/assetMirror";
import { endedFrameTasks, findRunningFrameTask, frameTaskEndNotice, resetFrameTaskNotices } from "./frameTasks";
import { frameAspect, pickFirstFrameScene, sceneButton, toggleCharacter } from "./frameTexts";
import type { Shot } from "./storyboardMirror";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

beforeEach(() => resetFrameTaskNotices());

const task = (id: string, kind: Task["kind"], status: Task["status"], extra: Partial<Task> = {}): Task => ({
  id,
  assetId: "shot-1",
  kind,
  status,
  startTime: 1000,
  ...extra,
});

it("a frame runs while a task of its kind for its shot is processing or pending", () => {
  const list = [
    task("a", "reversePrompt", "processing"),
    task("b", "startFrame", "completed"),
    task("c", "startFrame", "processing", { assetId: "shot-2" }),
    task("d", "endFrame", "pending"),
  ];
  expect(findRunningFrameTask(list, "shot-1", "start")).toBeUndefined();
  expect(findRunningFrameTask(list, "shot-1", "end")?.id).toBe("d");
  expect(findRunningFrameTask(list, "shot-2", "start")?.id).toBe("c");
});

it.each([
  [task("t", "startFrame", "completed"), { title: "首帧图片生成成功" }],
  [task("t", "endFrame", "completed"), { title: "尾帧图片生成成功" }],
  [task("t", "endFrame", "error", { error: "已取消" }), { title: "任务已取消" }],
  [task("t", "startFrame", "error", { error: "服务器缺少模型: x" }), { title: "生成失败", text: "服务器缺少模型: x", variant: "destructive" }],
  [task("t", "reversePrompt", "completed"), null],
  [task("t", "startFrame", "processing"), null],
])("the end of %o tells %o", (t, expected) => {
  expect(frameTaskEndNotice(t)).toEqual(expected);
});

it("tells each ended frame task once: seen running before, or started after the watch began", () => {
  const seen = new Set<string>();
  // Ended before the watch began: old news.
  expect(endedFrameTasks(seen, [task("old", "startFrame", "completed", { startTime: 500 })], 1000)).toEqual([]);
  expect(endedFrameTasks(seen, [task("run", "startFrame", "processing", { startTime: 900 })], 1000)).toEqual([]);
  const done = task("run", "startFrame", "completed", { startTime: 900 });
  expect(endedFrameTasks(seen, [done], 1000)).toEqual([done]);
  expect(endedFrameTasks(seen, [done], 1000)).toEqual([]);
  // Started and ended between two looks.
  const quick = task("quick", "endFrame", "error", { startTime: 2000, error: "x" });
  expect(endedFrameTasks(seen, [quick, done], 1000)).toEqual([quick]);
});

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
  expect(pickFirstFrameScene("asset", "sc")).toEqual({ sceneId: "sc", referenceShotId: "", resourceId: "" });
  expect(pickFirstFrameScene("shot", "o", "end")).toEqual({ referenceShotId: "o", referenceShotFrame: "end", sceneId: "", resourceId: "" });
  expect(pickFirstFrameScene("resource", "r1")).toEqual({ resourceId: "r1", sceneId: "", referenceShotId: "" });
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
