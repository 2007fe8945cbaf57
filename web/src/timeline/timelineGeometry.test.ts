import { describe, expect, it } from "vitest";
import { clipsInWindow, dropStartTime, rulerMarks, rulerSeconds, sameWindow, visibleWindow } from "./timelineGeometry";
import { formatSeconds, formatTimecode } from "./timeFormat";

describe("time display", () => {
  it.each([
    [0, "00:00:00"],
    [1.5, "00:01:50"],
    [59.999, "00:59:99"],
    [61.07, "01:01:07"],
    [754.3, "12:34:30"],
    [6000, "100:00:00"],
    [-3, "00:00:00"],
    [Number.NaN, "00:00:00"],
  ])("%s s shows as %s", (seconds, shown) => {
    expect(formatTimecode(seconds)).toBe(shown);
  });

  it("properties show two decimals and s", () => {
    expect(formatSeconds(4)).toBe("4.00s");
    expect(formatSeconds(2.345)).toBe("2.35s");
  });
});

describe("ruler", () => {
  it.each([
    [undefined, 60],
    [0, 60],
    [42, 60],
    [150.5, 150.5],
  ])("content ending at %s s gives a ruler of %s s", (end, length) => {
    expect(rulerSeconds(end)).toBe(length);
  });

  it("marks every 5 s from 0 to the end, labelled in seconds", () => {
    const marks = rulerMarks(60, 20);
    expect(marks).toHaveLength(13);
    expect(marks.slice(0, 3)).toEqual([
      { seconds: 0, label: "0s" },
      { seconds: 5, label: "5s" },
      { seconds: 10, label: "10s" },
    ]);
    expect(marks.at(-1)).toEqual({ seconds: 60, label: "60s" });
    expect(rulerMarks(152, 20).at(-1)!.seconds).toBe(150);
  });

  it("keeps only the marks in a window, and labels fewer when they would crowd", () => {
    expect(rulerMarks(10_000, 20, 1000, 1012).map((m) => m.seconds)).toEqual([1000, 1005, 1010]);
    // 5 px per second: marks 25 px apart, every other one labelled.
    const dense = rulerMarks(60, 5, 0, 20);
    expect(dense.map((m) => m.label ?? null)).toEqual(["0s", null, "10s", null, "20s"]);
  });
});

describe("drop position", () => {
  it.each([
    // clientX, lanes' left edge, scrolled, zoom → seconds
    [300, 200, 0, 20, 5],
    [300, 200, 400, 20, 25],
    [300, 200, 400, 50, 10],
    [150, 200, 0, 20, 0],
    [150, 200, 60, 20, 0.5],
  ])("x %s, lanes at %s scrolled by %s, zoom %s → %s s", (x, left, scroll, zoom, seconds) => {
    expect(dropStartTime(x, left, scroll, zoom)).toBeCloseTo(seconds, 9);
  });
});

describe("visible window", () => {
  const clip = (startTime: number, duration: number) => ({ id: `${startTime}`, startTime, duration });

  it("covers the view and a screenful either side, and stays put for small scrolls", () => {
    const w = visibleWindow(5000, 800, 20);
    expect(w.start * 20).toBeLessThanOrEqual(5000 - 800);
    expect(w.end * 20).toBeGreaterThanOrEqual(5000 + 1600);
    expect(sameWindow(w, visibleWindow(5010, 800, 20))).toBe(true);
    expect(sameWindow(w, visibleWindow(7000, 800, 20))).toBe(false);
    expect(visibleWindow(0, 800, 20).start).toBe(0);
  });

  it("selects the clips that overlap the window, among 2,000", () => {
    const clips = Array.from({ length: 2000 }, (_, i) => clip(i * 5, 5));
    const shown = clipsInWindow(clips, { start: 100, end: 130 });
    expect(shown.map((c) => c.startTime)).toEqual([100, 105, 110, 115, 120, 125]);
    // A clip that only touches an edge is outside; one reaching in from before is inside.
    expect(clipsInWindow([clip(90, 10), clip(95, 6), clip(130, 2)], { start: 100, end: 130 }).map((c) => c.startTime)).toEqual([95]);
    // Captions may overlap and come in any order.
    expect(clipsInWindow([clip(500, 5), clip(0, 1000), clip(110, 1)], { start: 100, end: 130 }).map((c) => c.startTime)).toEqual([0, 110]);
  });
});
