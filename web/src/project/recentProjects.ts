import type { Story } from "./storyMirror";

export const RECENT_LIMIT = 5;

/** Newest first by `updatedAt` (missing counts as 0), the open project in front, at most five. */
export function recentProjects<S extends Pick<Story, "id"> & { updatedAt?: number }>(
  stories: S[],
  currentStoryId: string | null,
): S[] {
  const sorted = [...stories].sort((a, b) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0));
  const open = sorted.findIndex((s) => s.id === currentStoryId);
  if (open > 0) sorted.unshift(...sorted.splice(open, 1));
  return sorted.slice(0, RECENT_LIMIT);
}
