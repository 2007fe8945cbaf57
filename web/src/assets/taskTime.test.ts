import { expect, it } from "vitest";
import { formatDuration, relativeTime, taskKindLabel, taskTimeText } from "./taskTime";

it.each([
  [0, "0秒"],
  [59_999, "59秒"],
  [60_000, "1分0秒"],
  [75_000, "1分15秒"],
  [3_725_400, "62分5秒"],
  [-500, "0秒"],
])("%d ms reads %s", (ms, text) => {
  expect(formatDuration(ms)).toBe(text);
});

const now = Date.UTC(2024, 4, 1, 12);
const s = 1000;

it.each([
  [10 * s, "几秒前"],
  [44 * s, "几秒前"],
  [45 * s, "1 分钟前"],
  [50 * s, "1 分钟前"],
  [90 * s, "2 分钟前"],
  [5 * 60 * s, "5 分钟前"],
  [50 * 60 * s, "1 小时前"],
  [3 * 3600 * s, "3 小时前"],
  [22 * 3600 * s, "1 天前"],
  [30 * 3600 * s, "1 天前"],
  [4 * 86400 * s, "4 天前"],
  [90 * 86400 * s, "3 个月前"],
  [400 * 86400 * s, "1 年前"],
  [-10 * s, "几秒内"],
])("%d ms ago reads %s", (ago, text) => {
  expect(relativeTime(now - ago, now)).toBe(text);
});

it.each([
  [{ status: "processing", startTime: now - 75 * s }, "1分15秒"],
  [{ status: "processing", startTime: now - 75 * s, endTime: now - 70 * s }, "1分15秒"],
  [{ status: "completed", startTime: now - 600 * s, endTime: now - 541 * s }, "59秒"],
  [{ status: "error", startTime: now - 300 * s }, "5 分钟前"],
] as const)("task %j shows %s", (task, text) => {
  expect(taskTimeText(task, now)).toBe(text);
});

it.each([
  ["character", "角色"],
  ["storyboard", "分镜"],
  ["video", "视频"],
  ["scene", "场景"],
  ["audio", "场景"],
  [undefined, "场景"],
])("kind %s is labelled %s", (type, label) => {
  expect(taskKindLabel(type)).toBe(label);
});
