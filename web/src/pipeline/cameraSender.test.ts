import { describe, expect, it } from "vitest";
import { CameraSender, type CameraCalls } from "./cameraSender";

const target = { chapterId: "c1", shotId: "s1", frame: "start" as const };

/** A sender whose animation frames run when the test says, and the calls it made. */
function harness() {
  const sent: Array<[string, unknown]> = [];
  const calls: CameraCalls = {
    turn: async (_t, by) => void sent.push(["turn", by]),
    set: async (_t, camera) => void sent.push(["set", camera]),
    reset: async () => void sent.push(["reset", null]),
  };
  let frame: (() => void) | null = null;
  const sender = new CameraSender(target, calls, () => {}, (fn) => ((frame = fn), 1), () => (frame = null));
  return { sent, sender, nextFrame: () => frame?.() };
}

describe("CameraSender", () => {
  it("sends the turns of one animation frame as one call, their sum", () => {
    const { sent, sender, nextFrame } = harness();
    sender.turn({ horizontal: 3, vertical: -1 });
    sender.turn({ horizontal: 4 });
    sender.turn({ zoom: -0.5 });
    expect(sent).toEqual([]);
    nextFrame();
    expect(sent).toEqual([["turn", { horizontal: 7, vertical: -1, zoom: -0.5 }]]);
    nextFrame();
    expect(sent).toHaveLength(1);
  });

  it("keeps the order of changes of different kinds, and the last value of a slider", () => {
    const { sent, sender, nextFrame } = harness();
    sender.set({ horizontal: 10 });
    sender.set({ horizontal: 12, vertical: 5 });
    sender.turn({ horizontal: 2 });
    sender.now((c, t) => c.reset(t));
    nextFrame();
    expect(sent).toEqual([
      ["set", { horizontal: 12, vertical: 5 }],
      ["turn", { horizontal: 2 }],
      ["reset", null],
    ]);
  });

  it("sends what waits when the dialog closes or the frame changes", () => {
    const { sent, sender } = harness();
    sender.turn({ horizontal: 1 });
    sender.retarget({ ...target, frame: "end" });
    expect(sent).toEqual([["turn", { horizontal: 1 }]]);
    sender.set({ zoom: 2 });
    sender.flush();
    expect(sent).toHaveLength(2);
  });
});
