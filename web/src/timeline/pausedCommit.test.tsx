import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { TYPING_PAUSE_MS, usePausedCommit } from "./pausedCommit";
import { exportFailure } from "./timelineActions";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it("a typing run is one commit, sent when typing pauses", async () => {
  const commit = vi.fn(async () => {});
  const { result } = renderHook(({ stored }) => usePausedCommit("clip-1", stored, commit), { initialProps: { stored: "镜头" } });
  for (const text of ["镜", "镜头", "镜头二"]) {
    act(() => result.current.change(text));
    await act(async () => vi.advanceTimersByTime(200));
  }
  expect(result.current.value).toBe("镜头二");
  expect(commit).not.toHaveBeenCalled();
  await act(async () => vi.advanceTimersByTime(TYPING_PAUSE_MS));
  expect(commit.mock.calls).toEqual([["clip-1", "镜头二"]]);
});

it("leaving the field sends at once; choosing another record sends the pending value to the old one", async () => {
  const commit = vi.fn(async () => {});
  const { result, rerender } = renderHook(({ id, stored }) => usePausedCommit(id, stored, commit), {
    initialProps: { id: "a", stored: "甲" },
  });
  act(() => result.current.change("甲一"));
  await act(async () => result.current.flush());
  expect(commit.mock.calls).toEqual([["a", "甲一"]]);

  act(() => result.current.change("甲二"));
  rerender({ id: "b", stored: "乙" });
  expect(commit.mock.calls[1]).toEqual(["a", "甲二"]);
  // The field now shows the other record, not what was typed for the first.
  expect(result.current.value).toBe("乙");
  await act(async () => vi.advanceTimersByTime(TYPING_PAUSE_MS * 2));
  expect(commit).toHaveBeenCalledTimes(2);
});

it.each([
  ["the core's notice", { message: "未配置导出路径", data: { text: "请先在系统设置中配置剪映草稿目录" } }, { title: "未配置导出路径", text: "请先在系统设置中配置剪映草稿目录" }],
  ["a failure with its title", { message: "磁盘已满", data: { title: "导出异常", text: "磁盘已满" } }, { title: "导出异常", text: "磁盘已满" }],
  ["an unknown method", { message: "Method not found: timeline.exportOtio", code: -32601 }, { title: "导出异常", text: "Method not found: timeline.exportOtio" }],
])("an export failure shows %s", (_name, fields, expected) => {
  const err = Object.assign(new Error(fields.message), fields);
  expect(exportFailure(err)).toEqual(expected);
});
