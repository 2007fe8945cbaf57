import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { answerCalls, callsOf } from "../../test/fakeBridge";
import { NoticeArea } from "./NoticeArea";
import { dismissNotice, LONG_NOTICE_TEXT, NOTICE_MS, notify, useNoticeStore } from "./noticeStore";

vi.mock("../../bridge", async () => ({
  ...(await import("../../test/fakeBridge")).fakeBridgeModule(),
  setNoticeSink: () => {},
}));

beforeEach(() => {
  vi.useFakeTimers();
  useNoticeStore.setState({ current: null });
  answerCalls({});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

it("shows one notice at a time, closes it after 5000 ms or by its button", () => {
  render(<NoticeArea />);
  act(() => notify({ title: "保存成功", text: "a" }));
  act(() => notify({ title: "保存失败", text: "无法保存到桌面，请检查权限。", variant: "destructive" }));
  const shown = screen.getAllByTestId("notice");
  expect(shown).toHaveLength(1);
  expect(shown[0].textContent).toContain("保存失败");
  expect(shown[0].dataset.variant).toBe("destructive");

  act(() => vi.advanceTimersByTime(NOTICE_MS - 1));
  expect(screen.queryByTestId("notice")).not.toBeNull();
  act(() => vi.advanceTimersByTime(1));
  expect(screen.queryByTestId("notice")).toBeNull();

  act(() => notify({ title: "日志已提交" }));
  fireEvent.click(screen.getByRole("button"));
  expect(screen.queryByTestId("notice")).toBeNull();
});

it("a replaced notice can no longer close its successor, neither by its timer nor by its id", () => {
  render(<NoticeArea />);
  let failure = 0;
  act(() => {
    failure = notify({ title: "项目创建失败", variant: "destructive" });
  });
  act(() => vi.advanceTimersByTime(3000));
  act(() => notify({ title: "项目已保存" }));
  act(() => dismissNotice(failure));
  // The first notice's 5 s have passed; the second one has its own.
  act(() => vi.advanceTimersByTime(NOTICE_MS - 1000));
  expect(screen.getByTestId("notice").textContent).toContain("项目已保存");
  act(() => vi.advanceTimersByTime(1000));
  expect(screen.queryByTestId("notice")).toBeNull();
});

it("dismissNotice closes the notice still on screen", () => {
  render(<NoticeArea />);
  let id = 0;
  act(() => {
    id = notify({ title: "项目创建失败", variant: "destructive" });
  });
  act(() => dismissNotice(id));
  expect(screen.queryByTestId("notice")).toBeNull();
  act(() => dismissNotice(null));
});

it("a long text is shown whole in its scrolling box and written to the log whole", () => {
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  const info = vi.spyOn(console, "info").mockImplementation(() => {});
  render(<NoticeArea />);
  const answer = "x".repeat(LONG_NOTICE_TEXT * 5);
  act(() => notify({ title: "生成失败", text: `HTTP 500: ${answer}`, variant: "destructive" }));
  expect(screen.getByTestId("notice-text").textContent).toBe(`HTTP 500: ${answer}`);
  expect(warn).toHaveBeenCalledWith(`[Notice] 生成失败: HTTP 500: ${answer}`);
  expect(callsOf("app.log")).toContainEqual({ level: "warn", line: `[Notice] 生成失败: HTTP 500: ${answer}` });

  // Short texts are read on screen; the log stays quiet.
  act(() => notify({ title: "保存成功", text: "项目设置已更新" }));
  expect(info).not.toHaveBeenCalled();
});
