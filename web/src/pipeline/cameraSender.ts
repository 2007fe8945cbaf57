// Sends the camera dialog's changes to the core at most once per animation frame: a drag or a
// slider moves many times a frame, and the core keeps the setting's ranges, so the deltas of
// one frame travel together (turns add up, a later value replaces an earlier one). Changes of
// the other kind first send what waits, so the core sees them in the order they were made.
import type { Frame } from "./framesApi";

export interface CameraTarget {
  chapterId: string;
  shotId: string;
  frame: Frame;
}

export interface CameraValues {
  horizontal?: number;
  vertical?: number;
  zoom?: number;
}

export interface CameraChange extends CameraValues {
  enable?: boolean;
}

export interface CameraCalls {
  turn: (target: CameraTarget, by: CameraValues) => Promise<unknown>;
  set: (target: CameraTarget, camera: CameraChange) => Promise<unknown>;
  reset: (target: CameraTarget) => Promise<unknown>;
}

type Waiting = { kind: "turn"; by: CameraValues } | { kind: "set"; camera: CameraChange };

export class CameraSender {
  private waiting: Waiting | null = null;
  private frameHandle: number | null = null;

  constructor(
    private target: CameraTarget,
    private calls: CameraCalls,
    private onError: (err: unknown) => void,
    private schedule: (fn: () => void) => number = (fn) => requestAnimationFrame(fn),
    private unschedule: (handle: number) => void = (handle) => cancelAnimationFrame(handle),
  ) {}

  retarget(target: CameraTarget) {
    if (target.chapterId === this.target.chapterId && target.shotId === this.target.shotId && target.frame === this.target.frame) return;
    this.flush();
    this.target = target;
  }

  /** Adds to the setting (a drag, Ctrl+wheel). */
  turn(by: CameraValues) {
    if (this.waiting?.kind !== "turn") {
      this.flush();
      this.waiting = { kind: "turn", by: {} };
    }
    const sum = this.waiting.by;
    for (const key of ["horizontal", "vertical", "zoom"] as const)
      if (by[key] !== undefined) sum[key] = (sum[key] ?? 0) + by[key];
    this.later();
  }

  /** Replaces members of the setting (a slider, a preset). */
  set(camera: CameraChange) {
    if (this.waiting?.kind !== "set") {
      this.flush();
      this.waiting = { kind: "set", camera: {} };
    }
    Object.assign(this.waiting.camera, camera);
    this.later();
  }

  /** Something the user means at once (the switch, the reset): what waits goes first. */
  now(send: (calls: CameraCalls, target: CameraTarget) => Promise<unknown>) {
    this.flush();
    send(this.calls, this.target).catch(this.onError);
  }

  /** Sends what waits now (the dialog closes, the frame changes). */
  flush() {
    if (this.frameHandle !== null) {
      this.unschedule(this.frameHandle);
      this.frameHandle = null;
    }
    const waiting = this.waiting;
    this.waiting = null;
    if (!waiting) return;
    const sent = waiting.kind === "turn" ? this.calls.turn(this.target, waiting.by) : this.calls.set(this.target, waiting.camera);
    sent.catch(this.onError);
  }

  private later() {
    if (this.frameHandle !== null) return;
    this.frameHandle = this.schedule(() => {
      this.frameHandle = null;
      this.flush();
    });
  }
}
