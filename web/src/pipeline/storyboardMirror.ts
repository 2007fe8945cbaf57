// Typed reads of the core's storyboard store ("storyboard-storage").
import { useStoreMirror, type Shot, type StoryboardStorage, type Suggestion } from "../bridge";

export type { ScriptStatus, Shot, StoryboardStorage, Suggestion } from "../bridge";

export const STORYBOARD_STORE = "storyboard-storage";

/** A part of the storyboard store; `state` is undefined until the first snapshot. Return stable values. */
export function useStoryboard<R>(selector: (s: StoryboardStorage | undefined) => R): R {
  return useStoreMirror(STORYBOARD_STORE, selector);
}

const noShots: Shot[] = [];
const noSuggestions: Suggestion[] = [];

export function useChapterShots(chapterId: string | null): Shot[] {
  return useStoryboard((s) => (chapterId ? s?.shots?.[chapterId] : undefined) ?? noShots);
}

export function useChapterSuggestions(chapterId: string | null): Suggestion[] {
  return useStoryboard((s) => (chapterId ? s?.suggestions?.[chapterId] : undefined) ?? noSuggestions);
}

export function useIsGenerating(): boolean {
  return useStoryboard((s) => s?.isGenerating === true);
}

/** The first frame of a shot, else its main image. */
export function shotStartImage(shot: Pick<Shot, "startFrameImageUrl" | "imageUrl">): string | undefined {
  return shot.startFrameImageUrl || shot.imageUrl || undefined;
}
