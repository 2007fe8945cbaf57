import { describe, expect, it } from "vitest";
import { PlaybackClock } from "./playbackClock";

/** A clock driven by hand: frames run when the test says, calls answer when the test says. */
function harness() {
  let now = 1000;
  let frames = new Map<number, () => void>();
  let nextId = 1;
  let answered = 0;
  const calls: Array<{ seconds: number; answer: () => void }> = [];
  const positions: Array<number | null> = [];
  const clock = new PlaybackClock({
    now: () => now,
    requestFrame: (cb) => {
      frames.set(nextId, cb);
      return nextId++;
    },
    cancelFrame: (id) => frames.delete(id),
    send: (seconds) => new Promise<void>((resolve) => calls.push({ seconds, answer: resolve })),
    onPosition: (s) => positions.push(s),
  });
  return {
    clock,
    calls,
    positions,
    /** Lets `ms` pass and runs the waiting frame. */
    frame: (ms: number) => {
      now += ms;
      const waiting = frames;
      frames = new Map();
      for (const cb of waiting.values()) cb();
    },
    pendingFrames: () => frames.size,
    /** Answers the oldest unanswered call and lets its continuation run. */
    answer: async () => {
      calls[answered++].answer();
      await Promise.resolve();
      await Promise.resolve();
    },
  };
}

const sent = (h: ReturnType<typeof harness>) => h.calls.map((c) => Number(c.seconds.toFixed(3)));

describe("PlaybackClock", () => {
  it("advances by the real time between frames from where the store's playhead was", () => {
    const h = harness();
    h.clock.sync({ isPlaying: true, currentTime: 3 });
    h.frame(100);
    expect(h.positions.map((p) => p && Number(p.toFixed(3)))).toEqual([3, 3.1]);
    expect(sent(h)).toEqual([3.1]);
  });

  it("keeps one call in flight and sends the newest position when it returns", async () => {
    const h = harness();
    h.clock.sync({ isPlaying: true, currentTime: 0 });
    h.frame(16);
    h.frame(16);
    h.frame(16);
    // Frames kept coming while the first call waited: nothing more was sent.
    expect(sent(h)).toEqual([0.016]);
    await h.answer();
    // The skipped 0.032 is gone; the newest position goes.
    expect(sent(h)).toEqual([0.016, 0.048]);
    h.frame(16);
    expect(sent(h)).toEqual([0.016, 0.048]);
    await h.answer();
    expect(sent(h)).toEqual([0.016, 0.048, 0.064]);
  });

  it("stops when the store stops playing and sends nothing held back", async () => {
    const h = harness();
    h.clock.sync({ isPlaying: true, currentTime: 9.9 });
    h.frame(50);
    h.frame(50);
    // The core stopped at the end of the last clip.
    h.clock.sync({ isPlaying: false, currentTime: 10 });
    expect(h.positions.at(-1)).toBeNull();
    expect(h.pendingFrames()).toBe(0);
    await h.answer();
    expect(sent(h)).toEqual([9.95]);
  });

  it("ignores its own positions coming back but follows a playhead moved by someone else", () => {
    const h = harness();
    h.clock.sync({ isPlaying: true, currentTime: 0 });
    h.frame(100);
    h.frame(100);
    h.clock.sync({ isPlaying: true, currentTime: h.calls[0].seconds });
    expect(h.positions.at(-1)).toBeCloseTo(0.2);
    // A scrub on the ruler while playing.
    h.clock.sync({ isPlaying: true, currentTime: 42 });
    expect(h.positions.at(-1)).toBe(42);
    h.frame(100);
    expect(h.positions.at(-1)).toBeCloseTo(42.1);
  });

  it("starts again from the store's playhead after a stop", () => {
    const h = harness();
    h.clock.sync({ isPlaying: true, currentTime: 5 });
    h.frame(1000);
    h.clock.sync({ isPlaying: false, currentTime: 6 });
    h.frame(1000);
    h.clock.sync({ isPlaying: true, currentTime: 0 });
    h.frame(250);
    expect(h.positions.at(-1)).toBeCloseTo(0.25);
  });
});
