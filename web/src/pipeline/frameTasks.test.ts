import { expect, it, vi } from "vitest";
import type { Task } from "../assets/assetMirror";
import { findRunningFrameTask } from "./frameTasks";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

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
