// The playhead's time as drawn: the playback clock's (the core's when stopped), or while the
// ruler is being scrubbed, the pointer's (so the line follows the hand without waiting for the
// core's answers).
import { create } from "zustand";
import { playheadSender } from "./timelineActions";
import { usePlayhead } from "./usePlaybackClock";

const useScrub = create<{ time: number | null }>()(() => ({ time: null }));

let scrubbing = false;

/** Moves the drawn playhead to `seconds` at once and sends it on (newest wins). */
export function scrubTo(seconds: number): void {
  scrubbing = true;
  const time = Math.max(0, seconds);
  useScrub.setState({ time });
  playheadSender.push(time);
}

/** The scrub is over: the drawn playhead goes back to the core's once the last position is in. */
export function endScrub(): void {
  scrubbing = false;
  const settle = () => {
    if (scrubbing) return;
    if (playheadSender.busy()) setTimeout(settle, 16);
    else useScrub.setState({ time: null });
  };
  settle();
}

export function usePlayheadTime(): number {
  const scrub = useScrub((s) => s.time);
  const playing = usePlayhead();
  return scrub ?? playing;
}
