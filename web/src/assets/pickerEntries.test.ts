import { expect, it } from "vitest";
import { shotEntries, type PickerShot } from "./pickerEntries";

const shots: PickerShot[] = [
  { id: "a", sequence: 1, description: "雨夜的街道上，一个人影匆匆走过，路灯昏黄，风很大", startFrameImageUrl: "a-start", imageUrl: "a-main", endFrameImageUrl: "a-end" },
  { id: "b", sequence: 2, description: "Close-up", imageUrl: "b-main" },
  { id: "c", sequence: 3, description: "only a clip", videoUrl: "c.mp4" },
  { id: "d", sequence: 4, description: "end frame only", endFrameImageUrl: "d-end", videoUrl: "d.mp4" },
  { id: "e", sequence: 12, description: "nothing yet" },
];

it("lists start, end and video-only entries with their titles", () => {
  expect(shotEntries(shots, "").map((e) => [e.id, e.title, e.imageUrl ?? e.videoUrl])).toEqual([
    ["a_start", "分镜 #1 [首帧]", "a-start"],
    ["a_end", "分镜 #1 [尾帧]", "a-end"],
    ["b_start", "分镜 #2 [首帧]", "b-main"],
    ["c_start", "分镜 #3 [首帧]", "c.mp4"],
    ["d_end", "分镜 #4 [尾帧]", "d-end"],
  ]);
  const [first] = shotEntries(shots, "");
  expect(first.subtitle).toBe("雨夜的街道上，一个人影匆匆走过，路灯昏黄..."); // first 20 characters
  const videoOnly = shotEntries(shots, "")[3];
  expect(videoOnly).toMatchObject({ shotId: "c", frame: "start", videoUrl: "c.mp4" });
  expect(videoOnly.imageUrl).toBeUndefined();
});

it.each([
  ["CLOSE", ["b_start"]],
  ["1", ["a_start", "a_end"]],
  ["雨夜", ["a_start", "a_end"]],
  ["zzz", []],
])("search %j keeps %j", (query, ids) => {
  expect(shotEntries(shots, query).map((e) => e.id)).toEqual(ids);
});
