import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { NoticeArea } from "./NoticeArea";
import { NOTICE_MS, notify } from "./noticeStore";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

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
