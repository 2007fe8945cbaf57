import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, call, callsOf, setMirror } from "../../test/fakeBridge";
import { DetailPanel, LeftRailPanel, TimelinePanel } from "./ResizablePanels";

vi.mock("../../bridge", async () => (await import("../../test/fakeBridge")).fakeBridgeModule());

const limits = { min: 120, max: 600 };

beforeEach(() => {
  call.mockReset();
  answerCalls({});
  setMirror("asset-storage", { tasks: [] });
  setMirror("story-storage", { stories: [], currentStoryId: null });
});

const timelineHeight = () => screen.getByTestId("timeline-panel").style.height;

it("a drag previews the height as it goes and is one call on release, kept within the core's range", async () => {
  render(<TimelinePanel stored={180} limits={limits} collapsed={false} />);
  const handle = screen.getByRole("separator", { name: "调整时间轴高度" });
  fireEvent.pointerDown(handle, { button: 0, pointerId: 1, clientX: 0, clientY: 500 });
  fireEvent.pointerMove(handle, { pointerId: 1, clientX: 0, clientY: 450 });
  expect(timelineHeight()).toBe("230px");
  fireEvent.pointerMove(handle, { pointerId: 1, clientX: 0, clientY: -2000 });
  expect(timelineHeight()).toBe("600px");
  expect(callsOf("settings.setLayout")).toEqual([]);
  await act(async () => fireEvent.pointerUp(handle, { pointerId: 1 }));
  expect(callsOf("settings.setLayout")).toEqual([{ changes: { timelineHeight: 600 } }]);
});

it("a cancelled drag, or one that ends where it began, changes nothing", async () => {
  render(<TimelinePanel stored={180} limits={limits} collapsed={false} />);
  const handle = screen.getByRole("separator", { name: "调整时间轴高度" });
  fireEvent.pointerDown(handle, { button: 0, pointerId: 1, clientY: 500 });
  fireEvent.pointerMove(handle, { pointerId: 1, clientY: 300 });
  await act(async () => fireEvent.pointerCancel(handle, { pointerId: 1 }));
  expect(timelineHeight()).toBe("180px");
  fireEvent.pointerDown(handle, { button: 0, pointerId: 2, clientY: 500 });
  fireEvent.pointerMove(handle, { pointerId: 2, clientY: 400 });
  fireEvent.pointerMove(handle, { pointerId: 2, clientY: 500 });
  await act(async () => fireEvent.pointerUp(handle, { pointerId: 2 }));
  expect(callsOf("settings.setLayout")).toEqual([]);
});

it.each([
  // The key moves the handle; the panel grows when the handle moves away from it.
  ["left rail, ArrowRight", "调整左侧栏宽度", "ArrowRight", { leftRailWidth: 336 }],
  ["left rail, ArrowLeft", "调整左侧栏宽度", "ArrowLeft", { leftRailWidth: 304 }],
  ["left rail, ArrowUp does nothing", "调整左侧栏宽度", "ArrowUp", null],
  ["detail, ArrowLeft", "调整详情栏宽度", "ArrowLeft", { detailWidth: 336 }],
  ["detail, End", "调整详情栏宽度", "End", { detailWidth: 600 }],
  ["detail, Home", "调整详情栏宽度", "Home", { detailWidth: 120 }],
  ["detail, Enter collapses", "调整详情栏宽度", "Enter", { detailCollapsed: true }],
  ["timeline, ArrowUp", "调整时间轴高度", "ArrowUp", { timelineHeight: 336 }],
  ["timeline, ArrowDown", "调整时间轴高度", "ArrowDown", { timelineHeight: 304 }],
  ["timeline, Enter collapses", "调整时间轴高度", "Enter", { timelineCollapsed: true }],
])("keyboard: %s", async (_name, label, key, changes) => {
  render(
    <>
      <LeftRailPanel stored={320} limits={limits} />
      <DetailPanel stored={320} limits={limits} activeTab="story" />
      <TimelinePanel stored={320} limits={limits} collapsed={false} />
    </>,
  );
  await act(async () => fireEvent.keyDown(screen.getByRole("separator", { name: label }), { key }));
  expect(callsOf("settings.setLayout")).toEqual(changes ? [{ changes }] : []);
});

it("the timeline's toggle collapses it to its bar and opens it again", async () => {
  const { rerender } = render(<TimelinePanel stored={180} limits={limits} collapsed={false} />);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "收起时间轴" })));
  expect(callsOf("settings.setLayout")).toEqual([{ changes: { timelineCollapsed: true } }]);

  rerender(<TimelinePanel stored={180} limits={limits} collapsed />);
  expect(screen.queryByRole("separator")).toBeNull();
  expect(timelineHeight()).toBe("");
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "展开时间轴" })));
  expect(callsOf("settings.setLayout")[1]).toEqual({ changes: { timelineCollapsed: false } });
});
