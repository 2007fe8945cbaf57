// The one playback clock of the window, bound to the timeline store, and the playhead to draw.
import { useEffect } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { call, getMirror, useStoreMirror } from "../bridge";
import { log } from "../bridge/log";
import { PlaybackClock } from "./playbackClock";

const TIMELINE_STORE = "timeline-storage";

/** The locally advanced playhead while playing, null otherwise. */
const localPlayhead = createStore<{ time: number | null }>(() => ({ time: null }));

let users = 0;
let detach: (() => void) | null = null;

function attachClock(): () => void {
  let failed = false;
  const clock = new PlaybackClock({
    now: () => performance.now(),
    requestFrame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (id) => cancelAnimationFrame(id),
    send: (currentTime) =>
      call("timeline.setCurrentTime", { currentTime }).then(
        () => {
          failed = false;
        },
        (err) => {
          // Once per run of failures: a lost connection would otherwise log every frame.
          if (!failed) log.warn("[Timeline] Failed to move the playhead:", err);
          failed = true;
        },
      ),
    onPosition: (time) => localPlayhead.setState({ time }),
  });
  const mirror = getMirror(TIMELINE_STORE);
  const follow = () => {
    const s = mirror.getState().state;
    if (s) clock.sync({ isPlaying: s.isPlaying, currentTime: s.currentTime });
    else clock.stop();
  };
  follow();
  const unsubscribe = mirror.subscribe(follow);
  return () => {
    unsubscribe();
    clock.stop();
  };
}

/**
 * Runs the playback clock while the calling component is mounted. Every screen that needs the
 * timeline to play calls it (the timeline panel, the preview); the window still has one clock.
 */
export function usePlaybackClock(): void {
  useEffect(() => {
    if (users++ === 0) detach = attachClock();
    return () => {
      if (--users === 0) {
        detach?.();
        detach = null;
      }
    };
  }, []);
}

/**
 * The playhead to draw, in seconds: while playing, the clock's own position, which moves every
 * frame between the core's answers; otherwise the store's.
 */
export function usePlayhead(): number {
  const stored = useStoreMirror(TIMELINE_STORE, (s) => s?.currentTime ?? 0);
  const playing = useStoreMirror(TIMELINE_STORE, (s) => s?.isPlaying === true);
  const local = useStore(localPlayhead, (s) => s.time);
  return playing && local !== null ? local : stored;
}
