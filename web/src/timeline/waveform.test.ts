import { describe, expect, it } from "vitest";
import { barCount, sourceSeconds, waveformBars } from "./waveform";

describe("waveform bars", () => {
  it("are one every 2 px of the clip", () => {
    expect(barCount(101)).toBe(50);
    expect(barCount(1)).toBe(1);
    expect(barCount(1_000_000)).toBe(20000);
  });

  it("cover what the clip plays: duration × speed of the source", () => {
    expect(sourceSeconds({ duration: 4, speed: 2 })).toBe(8);
    expect(sourceSeconds({ duration: 4, speed: null })).toBe(4);
    expect(sourceSeconds({ duration: 4 })).toBe(4);
  });

  it("are 1 px wide every 2 px, centred, 0.9 × height × peak and at least 1 px", () => {
    const bars = waveformBars([1, 0.5, 0, 2], 60, 4, null);
    expect(bars).toEqual([
      { x: 0, y: 3, width: 1, height: 54 },
      { x: 2, y: 16.5, width: 1, height: 27 },
      { x: 4, y: 29.5, width: 1, height: 1 },
      { x: 6, y: 3, width: 1, height: 54 },
    ]);
  });

  it("leave the clip blank past the source's end", () => {
    // A 3 s source under a clip playing 6 s: half the bars, those from 3 s on, are not drawn.
    const peaks = [0.5, 0.5, 0.5, 0.5, 0, 0, 0, 0];
    const bars = waveformBars(peaks, 60, 6, 3);
    expect(bars.map((b) => b.x)).toEqual([0, 2, 4, 6]);
    // A source longer than the clip fills it.
    expect(waveformBars(peaks, 60, 6, 10)).toHaveLength(8);
  });
});
