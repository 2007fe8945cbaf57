import { describe, expect, it } from "vitest";
import { changesToWrite, NO_EDITS, sceneDefaultSize, shownAsset, withoutSent, type AssetEdits } from "./assetEdits";

const PARAMS = { seed: 42, steps: 20, denoise: 0.75, width: 720, height: 1280 };
// The stored record as it is now: the core stored a side view after the editor opened.
const stored = {
  id: "c1",
  storyId: "s1",
  name: "林舟",
  prompt: "少年",
  imageUrl: "front.png",
  images: { front: "front.png", side: "side-new.png", back: "" },
  generationParams: PARAMS,
};
const edits = (e: Partial<AssetEdits>): AssetEdits => ({ ...NO_EDITS, ...e });

describe("changes the editor writes", () => {
  it.each([
    { why: "nothing changed", e: edits({}), changes: null },
    { why: "a value typed back to the stored one", e: edits({ fields: { name: "林舟" } }), changes: null },
    { why: "a rename writes the name alone, so a view stored meanwhile stays", e: edits({ fields: { name: "林舟舟" } }), changes: { name: "林舟舟" } },
    {
      why: "a new front view goes with the stored other views and becomes the main image",
      e: edits({ images: { front: "mine.png" } }),
      changes: { images: { front: "mine.png", side: "side-new.png", back: "" }, imageUrl: "mine.png" },
    },
    {
      why: "a cleared side view keeps the others and leaves the main image",
      e: edits({ images: { side: "" } }),
      changes: { images: { front: "front.png", side: "", back: "" } },
    },
    {
      why: "a setting goes with the stored others (the seed the core wrote stays)",
      e: edits({ params: { steps: 30 } }),
      changes: { generationParams: { ...PARAMS, steps: 30 } },
    },
  ])("$why", ({ e, changes }) => {
    expect(changesToWrite("character", stored, e, "9:16")).toEqual(changes);
  });

  it("writes the default settings with the first change of a record without a size", () => {
    const bare = { id: "s1", storyId: "p", name: "雨夜", generationParams: { seed: 7 } };
    expect(changesToWrite("scene", bare, edits({ fields: { name: "雨夜街" } }), "16:9")).toEqual({
      name: "雨夜街",
      generationParams: { seed: 7, steps: 20, denoise: 0.75, width: 1280, height: 720 },
    });
    expect(changesToWrite("scene", bare, NO_EDITS, "16:9")).toBeNull();
  });

  it.each([
    ["16:9", { width: 1280, height: 720 }],
    ["9:16", { width: 720, height: 1280 }],
    ["1:1", { width: 720, height: 720 }],
  ] as const)("a %s scene starts at %o", (ratio, size) => {
    expect(sceneDefaultSize(ratio)).toEqual(size);
  });

  it("shows a record without views with its main image as the front, edits on top", () => {
    const old = { id: "c2", storyId: "s1", name: "旧", imageUrl: "main.png" };
    const shown = shownAsset("character", old, edits({ images: { side: "s.png" } }), "9:16");
    expect(shown.images).toEqual({ front: "main.png", side: "s.png", back: "" });
    expect(shown.params).toEqual({ seed: -1, steps: 20, denoise: 0.75, width: 720, height: 1280 });
  });

  it("keeps what the user changed again while a save was on its way", () => {
    const sent = edits({ fields: { name: "甲", prompt: "p" } });
    const now = edits({ fields: { name: "甲乙", prompt: "p" }, params: { steps: 5 } });
    expect(withoutSent(now, sent)).toEqual(edits({ fields: { name: "甲乙" }, params: { steps: 5 } }));
  });
});
