import { expect, it } from "vitest";
import type { Task } from "../assets/assetMirror";
import { renderState } from "./regenerationSession";

const task = (status: Task["status"], extra: object = {}) => ({ id: "t1", status, startTime: 1, ...extra }) as Task;

it("reads only the session's own render task", () => {
  const cases: Array<[string, Task[] | undefined, string | null, boolean, ReturnType<typeof renderState>]> = [
    ["no render yet", [task("completed", { resultUrl: "u" })], null, false, { running: false, result: null }],
    ["not listed yet", [], "t1", false, { running: true, result: null }],
    ["removed from the queue", [], "t1", true, { running: false, result: null }],
    ["running", [task("processing")], "t1", true, { running: true, result: null }],
    ["failed", [task("error", { error: "x" })], "t1", true, { running: false, result: null }],
    ["completed without a picture", [task("completed")], "t1", true, { running: false, result: null }],
    [
      "completed",
      [task("completed", { resultUrl: "http://asset.localhost/a.png", resourceId: "r1", seed: 7 })],
      "t1",
      true,
      { running: false, result: { imageUrl: "http://asset.localhost/a.png", resourceId: "r1", seed: 7 } },
    ],
  ];
  for (const [name, tasks, id, seen, expected] of cases) expect(renderState(tasks, id, seen), name).toEqual(expected);
});
