import { describe, expect, it } from "vitest";
import { draggedSpan, passedThreshold } from "./clipDrag";
import { latestSender } from "./latestSender";

describe("clip drags", () => {
  const span = { startTime: 2, duration: 4 };
  it.each([
    ["move right", "move", 40, { startTime: 4, duration: 4 }],
    ["move stops at 0", "move", -100, { startTime: 0, duration: 4 }],
    ["right handle lengthens", "resize-right", 20, { startTime: 2, duration: 5 }],
    ["right handle keeps 0.1 s", "resize-right", -200, { startTime: 2, duration: 0.1 }],
    ["left handle shortens from the start", "resize-left", 20, { startTime: 3, duration: 3 }],
    ["left handle stops at the timeline's start", "resize-left", -100, { startTime: 0, duration: 6 }],
    ["left handle keeps 0.1 s", "resize-left", 200, { startTime: 5.9, duration: 0.1 }],
  ] as const)("%s", (_name, kind, dx, expected) => {
    const got = draggedSpan(kind, span, dx, 20);
    expect(got.startTime).toBeCloseTo(expected.startTime, 9);
    expect(got.duration).toBeCloseTo(expected.duration, 9);
  });

  it("a press becomes a drag after 5 px", () => {
    expect(passedThreshold(3, 3)).toBe(false);
    expect(passedThreshold(5, 0)).toBe(true);
  });
});

describe("latest sender", () => {
  it("keeps one call in flight and sends the newest value next", async () => {
    const sent: number[] = [];
    const answers: Array<() => void> = [];
    const sender = latestSender<number>((v) => {
      sent.push(v);
      return new Promise<void>((resolve) => answers.push(resolve));
    });
    sender.push(1);
    await Promise.resolve();
    sender.push(2);
    sender.push(3);
    sender.push(4);
    expect(sent).toEqual([1]);
    expect(sender.busy()).toBe(true);
    answers.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual([1, 4]);
    answers.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(sender.busy()).toBe(false);
    expect(sent).toEqual([1, 4]);
  });

  it("goes on after a failed call", async () => {
    const errors: unknown[] = [];
    const sent: number[] = [];
    const sender = latestSender<number>(
      async (v) => {
        sent.push(v);
        if (v === 1) throw new Error("gone");
      },
      (e) => errors.push(e),
    );
    sender.push(1);
    sender.push(2);
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual([1, 2]);
    expect(errors).toHaveLength(1);
  });
});
