import { describe, expect, it, vi } from "vitest";
import { sourcePosition } from "./previewClips";
import { syncMedia, type MediaLike } from "./previewSync";

vi.mock("../bridge/log", () => ({ log: { warn: vi.fn(), error: vi.fn(), info: vi.fn() } }));

function element(currentTime: number, duration: number, paused = true) {
  const el = {
    currentTime,
    duration,
    paused,
    playbackRate: 1,
    muted: false,
    seeks: [] as number[],
    play: vi.fn(async () => {
      el.paused = false;
    }),
    pause: vi.fn(() => {
      el.paused = true;
    }),
  };
  let now = currentTime;
  Object.defineProperty(el, "currentTime", {
    get: () => now,
    set: (v: number) => {
      now = v;
      el.seeks.push(v);
    },
  });
  return el as typeof el & MediaLike;
}

const voice = { id: "v", trackId: "a", name: "v", type: "audio", src: "x.wav", startTime: 2, duration: 3, speed: 2 };

describe("syncMedia", () => {
  it("plays a speed-2 voice line at twice the rate from twice the elapsed time", () => {
    const el = element(0, 6);
    syncMedia(el, { position: sourcePosition(voice, 3, el.duration), rate: 2, playing: true, tolerance: 0.2 });
    expect(el.seeks).toEqual([2]);
    expect(el.playbackRate).toBe(2);
    expect(el.play).toHaveBeenCalledTimes(1);
  });

  it("leaves a playing element alone within the tolerance and seeks it beyond", () => {
    const el = element(2.15, 6, false);
    syncMedia(el, { position: 2, rate: 1, playing: true, tolerance: 0.2 });
    expect(el.seeks).toEqual([]);
    syncMedia(el, { position: 2.5, rate: 1, playing: true, tolerance: 0.2 });
    expect(el.seeks).toEqual([2.5]);
    // That seek still loading: the clock moves on without asking again.
    Object.assign(el, { seeking: true });
    syncMedia(el, { position: 2.9, rate: 1, playing: true, tolerance: 0.2 });
    expect(el.seeks).toEqual([2.5]);
    expect(el.play).not.toHaveBeenCalled();
  });

  it("follows every move of a stopped playhead and pauses", () => {
    const el = element(1, 6, false);
    syncMedia(el, { position: 1.05, rate: 1, playing: false, tolerance: 0.1 });
    expect(el.seeks).toEqual([1.05]);
    expect(el.pause).toHaveBeenCalled();
  });

  it("rests on the media's end when the clip runs longer than its source", () => {
    const el = element(3.9, 4, false);
    // 2.5 s into the clip at speed 2 is 5 s into a 4 s line.
    const position = sourcePosition(voice, 4.5, el.duration);
    expect(position).toBe(4);
    syncMedia(el, { position, rate: 2, playing: true, tolerance: 0.2 });
    expect(el.pause).toHaveBeenCalled();
    expect(el.seeks).toEqual([4]);
  });

  it("keeps the rate within what players accept", () => {
    const el = element(0, 6);
    syncMedia(el, { position: 0, rate: 0.01, playing: false, tolerance: 0.1 });
    expect(el.playbackRate).toBe(0.0625);
    syncMedia(el, { position: 0, rate: 40, playing: false, tolerance: 0.1 });
    expect(el.playbackRate).toBe(16);
  });

  it("plays a video silently when the view refuses sound without a gesture", async () => {
    const el = element(0, 6);
    const refused = Object.assign(new Error("gesture"), { name: "NotAllowedError" });
    el.play.mockRejectedValueOnce(refused);
    syncMedia(el, { position: 0, rate: 1, playing: true, tolerance: 0.1, muteIfRefused: true });
    await vi.waitFor(() => expect(el.play).toHaveBeenCalledTimes(2));
    expect(el.muted).toBe(true);
  });
});
