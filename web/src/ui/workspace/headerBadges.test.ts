import { expect, it } from "vitest";
import { ratioBadge, typeBadge } from "./headerBadges";

const PRESETS = [
  { id: "anime", name: "动漫动画", prompt: "" },
  { id: "realistic", name: "写实电影", prompt: "" },
  { id: "ink", name: "水墨国风", prompt: "" },
];

it.each([
  ["9:16", "竖屏 9:16"],
  ["16:9", "横屏 16:9"],
  ["1:1", "正方形 1:1"],
  ["4:3", "正方形 1:1"],
  [undefined, "正方形 1:1"],
])("ratio %s reads %s", (ratio, label) => {
  expect(ratioBadge(ratio)).toBe(label);
});

it.each([
  ["short_video", "短剧"],
  ["movie", "电影"],
  ["video", "视频"],
  ["novel", "小说"],
  ["ink", "水墨国风"],
  ["realistic", "写实电影"],
  ["western", "western"],
  ["toString", "toString"],
  ["", null],
  [undefined, null],
])("type %s reads %s", (type, label) => {
  expect(typeBadge(type, PRESETS)).toBe(label);
});

it("shows the type as it is until the presets have arrived", () => {
  expect(typeBadge("anime", [])).toBe("anime");
});
