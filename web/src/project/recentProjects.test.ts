import { expect, it } from "vitest";
import { recentProjects } from "./recentProjects";

const stories = [
  { id: "p1", updatedAt: 100 },
  { id: "p2", updatedAt: 800 },
  { id: "p3" },
  { id: "p4", updatedAt: 400 },
  { id: "p5", updatedAt: 700 },
  { id: "p6", updatedAt: 200 },
  { id: "p7", updatedAt: 600 },
  { id: "p8", updatedAt: 500 },
];

const ids = (list: { id: string }[]) => list.map((s) => s.id);

it.each([
  ["no open project", null, ["p2", "p5", "p7", "p8", "p4"]],
  ["open project among the newest", "p7", ["p7", "p2", "p5", "p8", "p4"]],
  ["open project without updatedAt, the oldest", "p3", ["p3", "p2", "p5", "p7", "p8"]],
  ["open project no longer there", "gone", ["p2", "p5", "p7", "p8", "p4"]],
])("%s", (_name, open, expected) => {
  expect(ids(recentProjects(stories, open))).toEqual(expected);
});

it("keeps the store's list as it is", () => {
  const before = ids(stories);
  recentProjects(stories, "p3");
  expect(ids(stories)).toEqual(before);
});
