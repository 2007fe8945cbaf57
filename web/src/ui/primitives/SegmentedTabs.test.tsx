import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { SegmentedTabs } from "./SegmentedTabs";

const TABS = [
  { id: "all", label: "全部" },
  { id: "image", label: "图片" },
  { id: "video", label: "视频" },
] as const;
type Id = (typeof TABS)[number]["id"];

function Filtered({ onChange }: { onChange?: (id: Id) => void }) {
  const [value, setValue] = useState<Id>("all");
  return (
    <SegmentedTabs
      tabs={TABS}
      value={value}
      label="资源类型"
      onChange={(id) => {
        onChange?.(id);
        setValue(id);
      }}
    >
      <p>showing {value}</p>
    </SegmentedTabs>
  );
}

const tab = (name: string) => screen.getByRole("tab", { name });
const selected = () => screen.getAllByRole("tab").filter((t) => t.getAttribute("aria-selected") === "true").map((t) => t.textContent);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** Presses `key` on the focused tab and lets the focus move (it moves on the next tick). */
function press(key: string) {
  fireEvent.keyDown(document.activeElement!, { key });
  act(() => vi.runAllTimers());
}

it("the chosen tab labels the one panel", () => {
  render(<Filtered />);
  const panel = screen.getByRole("tabpanel");
  expect(panel.textContent).toBe("showing all");
  expect(tab("全部").getAttribute("aria-controls")).toBe(panel.id);
  expect(panel.getAttribute("aria-labelledby")).toBe(tab("全部").id);
});

it("the arrow keys move the focus along the row, wrapping at the ends, and choose the tab they land on", () => {
  const onChange = vi.fn();
  render(<Filtered onChange={onChange} />);
  act(() => tab("全部").focus());

  const steps: [string, string][] = [
    ["ArrowRight", "图片"],
    ["ArrowRight", "视频"],
    ["ArrowRight", "全部"],
    ["ArrowLeft", "视频"],
    ["Home", "全部"],
    ["End", "视频"],
  ];
  for (const [key, label] of steps) {
    press(key);
    expect(document.activeElement, key).toBe(tab(label));
    expect(selected(), key).toEqual([label]);
    // Roving focus: only the focused, chosen tab is reached with Tab.
    expect(tab(label).tabIndex).toBe(0);
  }
  expect(onChange.mock.calls.map(([id]) => id)).toEqual(["image", "video", "all", "video", "all", "video"]);

  const panel = screen.getByRole("tabpanel");
  expect(panel.textContent).toBe("showing video");
  expect(tab("视频").getAttribute("aria-controls")).toBe(panel.id);
});

it("a press of the pointer chooses a tab; choosing the chosen one again changes nothing", () => {
  const onChange = vi.fn();
  render(<Filtered onChange={onChange} />);
  fireEvent.mouseDown(tab("视频"));
  expect(selected()).toEqual(["视频"]);
  fireEvent.mouseDown(tab("视频"));
  expect(onChange.mock.calls).toEqual([["video"]]);
  // Only the main button chooses.
  fireEvent.mouseDown(tab("图片"), { button: 2 });
  expect(selected()).toEqual(["视频"]);
});

it("coming back with Tab, the focus lands on the chosen tab, the row's one stop", () => {
  render(<Filtered />);
  act(() => tab("全部").focus());
  press("End");
  act(() => tab("视频").blur());
  const row = screen.getByRole("tablist", { name: "资源类型" });
  act(() => row.focus());
  expect(document.activeElement).toBe(tab("视频"));
  expect(screen.getAllByRole("tab").map((t) => t.tabIndex)).toEqual([-1, -1, 0]);
});
