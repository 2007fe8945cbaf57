// Keeps a media element where the timeline says it should be. Players drift a little from the
// clock; they are only sought again when the drift becomes visible or audible, so playback
// stays smooth.
import { log } from "../bridge/log";

/** The part of a media element the preview drives. */
export interface MediaLike {
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  readonly seeking?: boolean;
  playbackRate: number;
  muted: boolean;
  play(): Promise<void>;
  pause(): void;
}

export interface MediaTarget {
  /** Seconds into the source. */
  position: number;
  rate: number;
  /** Under the playhead while the timeline plays. */
  playing: boolean;
  /** Seconds off before a playing element is sought again. */
  tolerance: number;
  /** Whether the picture is worth playing silently when sound is refused (videos, not voices). */
  muteIfRefused?: boolean;
}

// Browsers refuse playback rates outside this range.
const MIN_RATE = 0.0625;
const MAX_RATE = 16;

export function syncMedia(el: MediaLike, target: MediaTarget): void {
  const rate = Math.min(MAX_RATE, Math.max(MIN_RATE, target.rate));
  if (el.playbackRate !== rate) el.playbackRate = rate;
  const length = el.duration;
  const atEnd = Number.isFinite(length) && length > 0 && target.position >= length;
  const play = target.playing && !atEnd;
  const off = Math.abs(el.currentTime - target.position);
  // Still: follow every move of the playhead exactly. Playing: only when it has drifted, and not
  // while a seek is still on its way (a slow load would otherwise seek again every frame).
  if (play ? off > target.tolerance && !el.seeking : off > 0.001) {
    try {
      el.currentTime = target.position;
    } catch {
      // Not seekable yet; the next frame tries again.
    }
  }
  if (play && el.paused) startPlaying(el, target.muteIfRefused === true);
  else if (!play && !el.paused) el.pause();
}

function startPlaying(el: MediaLike, muteIfRefused: boolean): void {
  el.play().catch((err: unknown) => {
    const name = (err as { name?: string })?.name;
    // A pause that came first; the next frame decides again.
    if (name === "AbortError") return;
    // A web view that wants a gesture before sound still plays pictures without it.
    if (name === "NotAllowedError" && muteIfRefused && !el.muted) {
      el.muted = true;
      el.play().catch(() => {});
      return;
    }
    log.warn("[Preview] Playback failed:", err);
  });
}
