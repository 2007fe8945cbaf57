// Typed reads of the core's project store ("story-storage").
import { useStoreMirror, type Story, type StoryStorage } from "../bridge";

export type { Chapter, Story, StoryStorage } from "../bridge";

export type AspectRatio = Story["aspectRatio"];

export const STORY_STORE = "story-storage";

const noStories: Story[] = [];

/** A part of the project store; `state` is undefined until the first snapshot. Return stable values. */
export function useStoryStorage<R>(selector: (s: StoryStorage | undefined) => R): R {
  return useStoreMirror(STORY_STORE, selector);
}

export function useStories(): Story[] {
  return useStoryStorage((s) => s?.stories ?? noStories);
}

/** The project with `storyId`, or undefined. */
export function useStory(storyId: string | null | undefined): Story | undefined {
  return useStoryStorage((s) => (storyId ? s?.stories.find((st) => st.id === storyId) : undefined));
}

export function useCurrentStoryId(): string | null {
  return useStoryStorage((s) => s?.currentStoryId ?? null);
}

export function useCurrentChapterId(): string | null {
  return useStoryStorage((s) => s?.currentChapterId ?? null);
}
