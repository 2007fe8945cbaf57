import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";

type Mirror = { state: { isPlaying: boolean; currentTime: number } };

const bridge = vi.hoisted(() => ({
  timeline: null as unknown as StoreApi<Mirror>,
  calls: [] as Array<{ method: string; params: { currentTime: number }; answer: () => void }>,
}));

vi.mock("../bridge", () => ({
  getMirror: () => bridge.timeline,
  useStoreMirror: (_name: string, selector: (s: unknown) => unknown) => useStore(bridge.timeline, (m: Mirror) => selector(m.state)),
  call: (method: string, params: { currentTime: number }) =>
    new Promise<void>((answer) => bridge.calls.push({ method, params, answer })),
}));
vi.mock("../bridge/log", () => ({ log: { warn: vi.fn() } }));

import { usePlaybackClock, usePlayhead } from "./usePlaybackClock";

function Panel() {
  usePlaybackClock();
  return <span data-testid="playhead">{usePlayhead().toFixed(3)}</span>;
}

function Preview() {
  usePlaybackClock();
  return null;
}

const setTimeline = (isPlaying: boolean, currentTime: number) =>
  act(() => bridge.timeline.setState({ state: { isPlaying, currentTime } }));

const frame = (ms: number) => act(() => vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance"] });
  bridge.timeline = createStore<Mirror>(() => ({ state: { isPlaying: false, currentTime: 2 } }));
  bridge.calls = [];
});

afterEach(() => vi.useRealTimers());

it("runs one clock for every screen that asks, and draws its playhead between the core's answers", async () => {
  const view = render(
    <>
      <Panel />
      <Preview />
    </>,
  );
  expect(screen.getByTestId("playhead").textContent).toBe("2.000");
  setTimeline(true, 2);
  frame(16);
  frame(16);
  frame(16);
  // One call a frame at most, from one clock, though two screens asked for it.
  expect(bridge.calls.map((c) => c.method)).toEqual(["timeline.setCurrentTime"]);
  expect(Number(screen.getByTestId("playhead").textContent)).toBeGreaterThan(2.03);

  // Stopped by the core: the store's playhead is drawn again and no frame moves it.
  setTimeline(false, 2.016);
  frame(100);
  expect(screen.getByTestId("playhead").textContent).toBe("2.016");
  await act(async () => bridge.calls[0].answer());
  expect(bridge.calls).toHaveLength(1);

  view.unmount();
  setTimeline(true, 0);
  frame(100);
  expect(bridge.calls).toHaveLength(1);
});
