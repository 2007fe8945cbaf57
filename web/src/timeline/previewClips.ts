// What the preview shows at a playhead position: the clips under it, the ones about to start,
// how each is shown and where in its source it stands. Long timelines are indexed once per edit
// so a frame costs a binary search per track, not a walk over every clip.
import type { Clip, Track } from "../bridge";

/** One track's clips by start, with the latest end reached so far at each index. */
export interface TrackIndex {
  track: Track;
  order: number;
  clips: Clip[];
  starts: number[];
  /** maxEnd[i]: the largest end among clips[0..i]; captions may overlap, so ends are not sorted. */
  maxEnd: number[];
}

export interface PlacedClip {
  clip: Clip;
  track: Track;
  /** The track's position in the timeline: later tracks are drawn on top. */
  order: number;
  /** Under the playhead (true) or starting within the look-ahead (false). */
  active: boolean;
}

/** How a clip takes part in the preview. */
export type PreviewRole = "video" | "picture" | "audio" | "caption";

/** Clips starting this many seconds ahead are loaded before they are needed. */
export const PRELOAD_AHEAD = 2;

const clipEnd = (c: Clip) => c.startTime + c.duration;

export function buildPreviewIndex(tracks: readonly Track[]): TrackIndex[] {
  return tracks.map((track, order) => {
    // Media tracks arrive sorted; captions keep insertion order.
    const clips = [...track.clips].sort((a, b) => a.startTime - b.startTime);
    const maxEnd: number[] = [];
    let reach = -Infinity;
    for (const c of clips) {
      reach = Math.max(reach, clipEnd(c));
      maxEnd.push(reach);
    }
    return { track, order, clips, starts: clips.map((c) => c.startTime), maxEnd };
  });
}

/** The first index whose start is later than t. */
function firstStartAfter(starts: readonly number[], t: number): number {
  let lo = 0;
  let hi = starts.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (starts[mid] <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function activeIn(ix: TrackIndex, t: number, upTo: number): Clip[] {
  const found: Clip[] = [];
  for (let i = upTo - 1; i >= 0 && ix.maxEnd[i] > t; i--) {
    if (clipEnd(ix.clips[i]) > t) found.push(ix.clips[i]);
  }
  return found.reverse();
}

/** Clips with start <= t < start + duration, in track order (by start within a track). */
export function activeClipsAt(index: readonly TrackIndex[], t: number): PlacedClip[] {
  const out: PlacedClip[] = [];
  for (const ix of index) {
    for (const clip of activeIn(ix, t, firstStartAfter(ix.starts, t))) {
      out.push({ clip, track: ix.track, order: ix.order, active: true });
    }
  }
  return out;
}

/**
 * The clips to keep mounted at t: the active ones and those starting within `ahead` seconds, in
 * track order and by start within a track. The order only grows at a track's end and shrinks
 * at its front as the playhead moves, so kept elements never move in the page.
 */
export function mountedClipsAt(index: readonly TrackIndex[], t: number, ahead = PRELOAD_AHEAD): PlacedClip[] {
  const out: PlacedClip[] = [];
  for (const ix of index) {
    const next = firstStartAfter(ix.starts, t);
    for (const clip of activeIn(ix, t, next)) out.push({ clip, track: ix.track, order: ix.order, active: true });
    for (let i = next; i < ix.clips.length && ix.starts[i] <= t + ahead; i++) {
      if (ix.clips[i].duration > 0) out.push({ clip: ix.clips[i], track: ix.track, order: ix.order, active: false });
    }
  }
  return out;
}

const PICTURE = /\.(png|jpe?g|webp|gif)$/i;
const MOVIE = /\.(mp4|mov)$/i;

/** The file name part of a source, without query or fragment. */
function sourcePath(src: string): string {
  const bare = src.split(/[?#]/)[0];
  try {
    return decodeURIComponent(bare);
  } catch {
    return bare;
  }
}

export function isPictureSource(src: string | null | undefined): boolean {
  return !!src && PICTURE.test(sourcePath(src));
}

/**
 * Audio tracks play sound, text tracks caption. On picture tracks the file's kind decides where
 * it tells (pictures dropped on a video track are typed "video" and would stay black in a video
 * element), else the clip's type: only "video" clips play.
 */
export function previewRole(clip: Clip, trackType: Track["type"]): PreviewRole {
  if (trackType === "audio") return "audio";
  if (trackType === "text") return "caption";
  if (isPictureSource(clip.src)) return "picture";
  if (MOVIE.test(sourcePath(clip.src ?? ""))) return "video";
  return clip.type === "video" ? "video" : "picture";
}

export function clipSpeed(clip: Clip): number {
  return typeof clip.speed === "number" && clip.speed > 0 ? clip.speed : 1;
}

/**
 * Where in its source a clip stands at t: every clip plays its source from the beginning at its
 * speed; past the media's own length (when known) it rests on the end.
 */
export function sourcePosition(clip: Clip, t: number, mediaLength?: number): number {
  const at = Math.max(0, t - clip.startTime) * clipSpeed(clip);
  return mediaLength !== undefined && Number.isFinite(mediaLength) && mediaLength > 0 ? Math.min(at, mediaLength) : at;
}

export interface PreviewRatio {
  label: string;
  /** width / height */
  value: number;
}

/** The project's frame shape; projects without a readable ratio are upright 9:16. */
export function previewRatio(aspectRatio: string | null | undefined): PreviewRatio {
  const m = /^\s*(\d+(?:\.\d+)?)\s*:\s*(\d+(?:\.\d+)?)\s*$/.exec(aspectRatio ?? "");
  const w = m ? Number(m[1]) : 0;
  const h = m ? Number(m[2]) : 0;
  if (!(w > 0 && h > 0)) return { label: "9:16", value: 9 / 16 };
  return { label: `${m![1]}:${m![2]}`, value: w / h };
}

export function previewOverlay(t: number, activeCount: number, ratio: string): string {
  return `TC: ${t.toFixed(2)} | Active: ${activeCount} | AR: ${ratio}`;
}
