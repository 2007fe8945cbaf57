import { fireEvent, render, screen } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { ConfirmDialog } from "./ConfirmDialog";

function renderConfirm() {
  const onOpenChange = vi.fn();
  const onConfirm = vi.fn();
  render(<ConfirmDialog open onOpenChange={onOpenChange} title="确认删除" text="删除后无法恢复" onConfirm={onConfirm} />);
  return { onOpenChange, onConfirm };
}

it("confirms with 确认删除 and closes", () => {
  const { onOpenChange, onConfirm } = renderConfirm();
  expect(screen.getByRole("dialog", { name: "确认删除" })).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "确认删除" }));
  expect(onConfirm).toHaveBeenCalledOnce();
  expect(onOpenChange).toHaveBeenCalledWith(false);
});

it.each([
  ["取消", () => fireEvent.click(screen.getByRole("button", { name: "取消" }))],
  ["Escape", () => fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" })],
])("%s closes without confirming", (_, close) => {
  const { onOpenChange, onConfirm } = renderConfirm();
  close();
  expect(onConfirm).not.toHaveBeenCalled();
  expect(onOpenChange).toHaveBeenCalledWith(false);
});
