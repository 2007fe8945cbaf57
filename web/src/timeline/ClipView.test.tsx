import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, call, callsOf } from "../test/fakeBridge";
import { ClipView } from "./ClipView";
import type { Clip } from "./timelineMirror";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

const clip: Clip = { id: "c1", trackId: "t1", name: "镜头", startTime: 2, duration: 4, type: "text", src: "", color: "#f59e0b" };

beforeEach(() => {
  call.mockReset();
  answerCalls({});
});

async function drag(el: Element, moves: number[], id = 1) {
  fireEvent.pointerDown(el, { button: 0, pointerId: id, clientX: 100, clientY: 30 });
  for (const dx of moves) fireEvent.pointerMove(el, { pointerId: id, clientX: 100 + dx, clientY: 30 });
  await act(async () => fireEvent.pointerUp(el, { pointerId: id, clientX: 100 + moves.at(-1)!, clientY: 30 }));
}

it("a drag is shown as it goes and sent once, at release", async () => {
  render(<ClipView clip={clip} zoom={20} selected={false} onMenu={() => {}} />);
  const el = screen.getByTestId("timeline-clip");
  fireEvent.pointerDown(el, { button: 0, pointerId: 1, clientX: 100, clientY: 30 });
  fireEvent.pointerMove(el, { pointerId: 1, clientX: 120, clientY: 30 });
  expect(el.style.left).toBe("60px");
  fireEvent.pointerMove(el, { pointerId: 1, clientX: 140, clientY: 30 });
  expect(callsOf("timeline.moveClip")).toEqual([]);
  await act(async () => fireEvent.pointerUp(el, { pointerId: 1, clientX: 140, clientY: 30 }));
  expect(callsOf("timeline.moveClip")).toEqual([{ clipId: "c1", trackId: "t1", startTime: 4 }]);
  expect(callsOf("timeline.selectClip")).toEqual([]);
});

it("a press that moves less than 5 px is a click that selects", async () => {
  render(<ClipView clip={clip} zoom={20} selected={false} onMenu={() => {}} />);
  await drag(screen.getByTestId("timeline-clip"), [3]);
  expect(callsOf("timeline.selectClip")).toEqual([{ clipId: "c1" }]);
  expect(callsOf("timeline.moveClip")).toEqual([]);
});

it.each([
  ["right", [10, 20], { clipId: "c1", duration: 5 }],
  ["left", [10, 20], { clipId: "c1", duration: 3, startTime: 3 }],
  ["left, past the start", [-100], { clipId: "c1", duration: 6, startTime: 0 }],
])("the %s handle of the selected clip resizes it in one call", async (side, moves, params) => {
  render(<ClipView clip={clip} zoom={20} selected onMenu={() => {}} />);
  await drag(screen.getByTestId(`clip-handle-${side.split(",")[0]}`), moves);
  expect(callsOf("timeline.resizeClip")).toEqual([params]);
  expect(callsOf("timeline.moveClip")).toEqual([]);
});

it("a right click asks for the menu at the pointer", () => {
  const onMenu = vi.fn();
  render(<ClipView clip={clip} zoom={20} selected={false} onMenu={onMenu} />);
  fireEvent.contextMenu(screen.getByTestId("timeline-clip"), { clientX: 321, clientY: 456 });
  expect(onMenu).toHaveBeenCalledWith({ clip, x: 321, y: 456 });
});
