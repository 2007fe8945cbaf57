import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { answerCalls, callsOf, setMirror } from "../test/fakeBridge";
import { TaskQueuePanel } from "./TaskQueuePanel";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

const now = Date.UTC(2024, 4, 1, 12);

beforeEach(() => {
  vi.useFakeTimers({ now });
  answerCalls({});
  setMirror("asset-storage", {
    tasks: [
      { id: "old", assetName: "角色生成", type: "character", status: "error", error: "User Cancelled", startTime: now - 300_000 },
      { id: "run", assetName: "分镜 #3 视频生成", type: "video", status: "processing", progress: 40, startTime: now - 75_000 },
    ],
  });
});

afterEach(() => vi.useRealTimers());

it("lists newest first with running times that advance each second; buttons remove and clear", () => {
  render(<TaskQueuePanel />);
  expect(screen.getByText("任务队列 (1)")).toBeTruthy();
  const [running, failed] = screen.getAllByTestId("task-entry");
  expect(running.textContent).toContain("视频 - 准备中...");
  expect(within(running).getByTestId("task-time").textContent).toBe("1分15秒");
  expect(failed.textContent).toContain("User Cancelled");
  expect(within(failed).getByTestId("task-time").textContent).toBe("5 分钟前");

  act(() => vi.advanceTimersByTime(1000));
  expect(within(running).getByTestId("task-time").textContent).toBe("1分16秒");

  fireEvent.click(within(running).getByTitle("取消任务"));
  fireEvent.click(within(failed).getByTitle("关闭"));
  fireEvent.click(screen.getByRole("button", { name: "清除已完成" }));
  expect(callsOf("assets.removeTask")).toEqual([{ taskId: "run" }, { taskId: "old" }]);
  expect(callsOf("assets.clearCompletedTasks")).toEqual([{}]);
});

it("says so when there is nothing", () => {
  setMirror("asset-storage", { tasks: [] });
  render(<TaskQueuePanel />);
  expect(screen.getByText("暂无任务")).toBeTruthy();
  expect(screen.getByText("生成的任务将显示在这里")).toBeTruthy();
});
