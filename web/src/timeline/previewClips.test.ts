import { describe, expect, it } from "vitest";
import type { Clip, Track } from "../bridge";
import {
  activeClipsAt,
  buildPreviewIndex,
  mountedClipsAt,
  previewOverlay,
  previewRatio,
  previewRole,
  sourcePosition,
} from "./previewClips";

function clip(id: string, startTime: number, duration: number, extra: Partial<Clip> = {}): Clip {
  return { id, trackId: "", name: id, startTime, duration, type: "video", src: "", ...extra };
}

function track(id: string, type: Track["type"], clips: Clip[]): Track {
  return { id, type, name: id, clips: clips.map((c) => ({ ...c, trackId: id })) };
}

const timeline = [
  track("v1", "video", [clip("a", 0, 4), clip("b", 4, 3), clip("c", 10, 2)]),
  track("a1", "audio", [clip("voice", 1, 5, { type: "audio" })]),
  track("img", "image", [clip("logo", 3, 2, { type: "image" })]),
  // Captions keep insertion order and may overlap.
  track("sub", "text", [clip("later", 5, 1, { type: "text" }), clip("long", 0, 8, { type: "text" }), clip("short", 3.5, 1, { type: "text" })]),
];
const index = buildPreviewIndex(timeline);
const ids = (t: number) => activeClipsAt(index, t).map((p) => p.clip.id);

describe("activeClipsAt", () => {
  it.each([
    [0, ["a", "long"]],
    [3.99, ["a", "voice", "logo", "long", "short"]],
    // The end is exclusive: at 4 s the first clip is over and the next one plays.
    [4, ["b", "voice", "logo", "long", "short"]],
    [5, ["b", "voice", "long", "later"]],
    [8, []],
    [11.5, ["c"]],
    [12, []],
  ])("at %s s: %j", (t, expected) => {
    expect(ids(t)).toEqual(expected);
  });

  it("lists tracks in timeline order, so later tracks stack on top", () => {
    expect(activeClipsAt(index, 3.5).map((p) => [p.clip.id, p.order])).toEqual([
      ["a", 0],
      ["voice", 1],
      ["logo", 2],
      ["long", 3],
      ["short", 3],
    ]);
  });

  it("finds the clips under the playhead on a long track", () => {
    const many = Array.from({ length: 2000 }, (_, i) => clip(`k${i}`, i * 2, 2));
    const big = buildPreviewIndex([track("v", "video", many)]);
    expect(activeClipsAt(big, 1999).map((p) => p.clip.id)).toEqual(["k999"]);
    expect(activeClipsAt(big, 3998).map((p) => p.clip.id)).toEqual(["k1999"]);
    expect(activeClipsAt(big, 4000)).toEqual([]);
  });
});

describe("mountedClipsAt", () => {
  it("adds the clips starting within two seconds, after the active ones of their track", () => {
    expect(mountedClipsAt(index, 2).map((p) => [p.clip.id, p.active])).toEqual([
      ["a", true],
      ["b", false],
      ["voice", true],
      ["logo", false],
      ["long", true],
      ["short", false],
    ]);
    expect(mountedClipsAt(index, 7.99).map((p) => [p.clip.id, p.active])).toEqual([["long", true]]);
    expect(mountedClipsAt(index, 8).map((p) => [p.clip.id, p.active])).toEqual([["c", false]]);
  });
});

describe("previewRole", () => {
  it.each([
    ["video", "video", "http://asset.localhost/%2Fp%2Fshot.mp4", "video"],
    ["video", "video", "", "video"],
    ["video", "video", "https://cdn.example/clip", "video"],
    // The file says what it is before the type does.
    ["video", "image", "http://asset.localhost/%2Fp%2Fclip.mov", "video"],
    // A picture dropped on a video track is typed "video" but shows as a picture.
    ["video", "video", "http://asset.localhost/%2Fp%2Frain.PNG", "picture"],
    ["video", "video", "http://asset.localhost/%2Fp%2Fa.jpeg?v=2", "picture"],
    ["video", "image", "http://asset.localhost/%2Fp%2Fframe", "picture"],
    ["image", "image", "http://asset.localhost/%2Fp%2Fa.webp", "picture"],
    ["image", "image", "", "picture"],
    ["image", "video", "http://asset.localhost/%2Fp%2Fa.gif", "picture"],
    ["audio", "audio", "http://asset.localhost/%2Fp%2Fline.wav", "audio"],
    ["text", "text", "", "caption"],
  ] as const)("on a %s track, a %s clip from %j is a %s", (trackType, type, src, role) => {
    expect(previewRole(clip("x", 0, 1, { type, src }), trackType)).toBe(role);
  });
});

describe("sourcePosition", () => {
  it.each([
    // [start, speed, t, media length, position]
    [2, undefined, 3.5, undefined, 1.5],
    [2, null, 3.5, undefined, 1.5],
    [2, 2, 3.5, undefined, 3],
    [2, 2, 3.5, 10, 3],
    // At speed 2 a 4 s voice line is over after 2 s of timeline: it rests on its end.
    [0, 2, 3, 4, 4],
    [0, 0.5, 3, 4, 1.5],
    [0, 1, 3, NaN, 3],
    [5, 1, 4, undefined, 0],
  ])("start %s, speed %s, at %s s, length %s: %s", (start, speed, t, length, expected) => {
    expect(sourcePosition(clip("x", start, 10, { speed }), t, length)).toBeCloseTo(expected);
  });
});

describe("previewRatio and overlay", () => {
  it.each([
    ["9:16", "9:16", 9 / 16],
    ["16:9", "16:9", 16 / 9],
    ["1:1", "1:1", 1],
    [undefined, "9:16", 9 / 16],
    ["wide", "9:16", 9 / 16],
    ["0:1", "9:16", 9 / 16],
  ])("%s → %s", (given, label, value) => {
    expect(previewRatio(given)).toEqual({ label, value });
  });

  it("writes the timecode with two decimals", () => {
    expect(previewOverlay(4.005, 3, "9:16")).toBe("TC: 4.00 | Active: 3 | AR: 9:16");
    expect(previewOverlay(12, 0, "16:9")).toBe("TC: 12.00 | Active: 0 | AR: 16:9");
  });
});
