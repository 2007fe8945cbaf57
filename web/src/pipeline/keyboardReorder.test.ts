import { expect, it } from "vitest";
import { reorderKey, type Lift } from "./keyboardReorder";

/** Plays keys on the handle of item `index` in a list of `count`; returns the drops made. */
function play(keys: string[], index: number, count: number) {
  let lift: Lift | null = null;
  const commits: Array<{ from: number; to: number }> = [];
  const unhandled: string[] = [];
  for (const key of keys) {
    const out = reorderKey(lift, key, index, count);
    lift = out.lift;
    if (out.commit) commits.push(out.commit);
    if (!out.handled) unhandled.push(key);
  }
  return { commits, unhandled, lift };
}

it.each<[string, string[], number, Array<{ from: number; to: number }>]>([
  ["third onto the first", [" ", "ArrowUp", "ArrowUp", " "], 2, [{ from: 2, to: 0 }]],
  ["up stops at the top", ["Enter", "ArrowUp", "ArrowUp", "ArrowUp", "ArrowUp", "Enter"], 2, [{ from: 2, to: 0 }]],
  ["down stops at the bottom", [" ", "ArrowDown", "ArrowDown", "ArrowDown", " "], 3, [{ from: 3, to: 4 }]],
  ["End and Home", [" ", "End", " ", " ", "Home", " "], 1, [{ from: 1, to: 4 }, { from: 1, to: 0 }]],
  ["dropped where it was", [" ", "ArrowDown", "ArrowUp", " "], 2, []],
  ["Escape puts it back", [" ", "ArrowUp", "Escape", " ", " "], 2, []],
  ["arrows alone do nothing", ["ArrowUp", "ArrowDown"], 2, []],
])("%s", (_name, keys, index, commits) => {
  expect(play(keys, index, 5).commits).toEqual(commits);
});

it("leaves keys it does not use to the page, and Tab drops the lift", () => {
  expect(play(["ArrowUp", "a"], 1, 3).unhandled).toEqual(["ArrowUp", "a"]);
  const tabbed = play([" ", "ArrowDown", "Tab"], 1, 3);
  expect([tabbed.unhandled, tabbed.lift]).toEqual([["Tab"], null]);
});
