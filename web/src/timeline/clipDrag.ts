// A clip's position and length while it is dragged in its lane. The lane shows these locally
// and sends the outcome once, when the pointer is released.

/** Pointer travel before a press on a clip becomes a move rather than a click. */
export const DRAG_THRESHOLD = 5;
/** A clip is never resized shorter than this (the core holds the same floor). */
export const MIN_CLIP_SECONDS = 0.1;

export type DragKind = "move" | "resize-left" | "resize-right";

export interface ClipSpan {
  startTime: number;
  duration: number;
}

/** The span a drag of `dx` pixels makes of `span` at `zoom` pixels per second. */
export function draggedSpan(kind: DragKind, span: ClipSpan, dx: number, zoom: number): ClipSpan {
  const delta = zoom > 0 ? dx / zoom : 0;
  switch (kind) {
    case "move":
      return { startTime: Math.max(0, span.startTime + delta), duration: span.duration };
    case "resize-right":
      return { startTime: span.startTime, duration: Math.max(MIN_CLIP_SECONDS, span.duration + delta) };
    case "resize-left": {
      // The left edge stops at the timeline's start and at the shortest clip.
      const lo = -span.startTime;
      const hi = Math.max(lo, span.duration - MIN_CLIP_SECONDS);
      const applied = Math.min(Math.max(delta, lo), hi);
      return { startTime: span.startTime + applied, duration: span.duration - applied };
    }
  }
}

export function passedThreshold(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) >= DRAG_THRESHOLD;
}
