// The playback clock: while the timeline plays, each display frame moves the playhead on.
// Placeholder until the preview's clock lands here; the panel already calls it once.
import { useStoreMirror } from "../bridge";

export function usePlaybackClock(): void {}

/** The playhead to draw, in seconds (the clock's own position while playing, once it runs). */
export function usePlayhead(): number {
  return useStoreMirror("timeline-storage", (s) => s?.currentTime ?? 0);
}
