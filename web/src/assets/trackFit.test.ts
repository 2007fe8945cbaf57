import { expect, it } from "vitest";
import { placeResource, type Placement, type TimelineView } from "./trackFit";
import type { Resource, ResourceType } from "./resourceMirror";

const res = (type: ResourceType): Resource => ({ id: "r", storyId: "s", name: `a.${type}`, type, url: `u-${type}` });

const v1 = { id: "v1", type: "video" };
const v2 = { id: "v2", type: "video" };
const a1 = { id: "a1", type: "audio" };
const i1 = { id: "i1", type: "image" };
const t1 = { id: "t1", type: "text" };

const timeline = (tracks: TimelineView["tracks"], selectedTrackId: string | null = null): TimelineView => ({
  tracks,
  selectedTrackId,
  currentTime: 12.5,
});

// [resource type, tracks, selected track, expected: track id + clip type | notice title | none]
it.each<[ResourceType, TimelineView["tracks"], string | null, string]>([
  ["video", [a1, v1, v2], null, "v1:video"],
  ["image", [a1, v1], null, "v1:video"],
  ["image", [a1, i1], null, "i1:image"],
  ["image", [a1], null, "无法添加"],
  ["audio", [v1, a1], null, "a1:audio"],
  ["audio", [v1, i1], null, "无法添加"],
  ["subtitle", [v1, t1], null, "t1:text"],
  ["file", [a1, v1], null, "v1:video"],
  ["video", [v1, v2], "v2", "v2:video"],
  ["image", [v1, i1], "i1", "i1:image"],
  ["image", [v1, i1], "v1", "类型不匹配"],
  ["image", [v1, a1], "a1", "类型不匹配"],
  ["subtitle", [v1, t1], "t1", "t1:text"],
  ["audio", [v1, a1], "gone", "none"],
])("%s on %j with %s selected → %s", (type, tracks, selected, expected) => {
  const p: Placement = placeResource(res(type), timeline(tracks, selected));
  const got = p.kind === "add" ? `${p.trackId}:${p.clip.type}` : p.kind === "refuse" ? p.notice.title : "none";
  expect(got).toBe(expected);
});

it("makes a five-second clip at the playhead, coloured by clip type, with the texts of refusals", () => {
  expect(placeResource(res("image"), timeline([i1]))).toEqual({
    kind: "add",
    trackId: "i1",
    clip: { name: "a.image", startTime: 12.5, duration: 5, type: "image", src: "u-image", color: "#8b5cf6" },
  });
  const caption = placeResource(res("subtitle"), timeline([t1]));
  expect(caption.kind === "add" && caption.clip.color).toBe("#f59e0b");
  expect(placeResource(res("image"), timeline([v1, a1], "a1"))).toEqual({
    kind: "refuse",
    notice: { title: "类型不匹配", text: "无法将 image 添加到 音频 轨道" },
  });
  expect(placeResource(res("audio"), timeline([v1]))).toEqual({
    kind: "refuse",
    notice: { title: "无法添加", text: "未找到适合 audio 类型的轨道，请先选择一个轨道" },
  });
});
