// Typed reads of the core's timeline store ("timeline-storage").
import { useStoreMirror, type Clip, type TimelineStorage, type Track } from "../bridge";

export type { Clip, TimelineStorage, Track } from "../bridge";

export const TIMELINE_STORE = "timeline-storage";

/** A part of the timeline store; `state` is undefined until the first snapshot. Return stable values. */
export function useTimeline<R>(selector: (s: TimelineStorage | undefined) => R): R {
  return useStoreMirror(TIMELINE_STORE, selector);
}

const noTracks: Track[] = [];

export function useTracks(): Track[] {
  return useTimeline((s) => s?.tracks ?? noTracks);
}

/** The selected clip and its track, when the selection names a clip that exists. */
export function findClip(tracks: readonly Track[], clipId: string | null | undefined): { track: Track; clip: Clip } | null {
  if (!clipId) return null;
  for (const track of tracks) {
    const clip = track.clips.find((c) => c.id === clipId);
    if (clip) return { track, clip };
  }
  return null;
}

export function useSelectedClip(): { track: Track; clip: Clip } | null {
  const tracks = useTracks();
  const selected = useTimeline((s) => s?.selectedClipId ?? null);
  return findClip(tracks, selected);
}
