// Typed reads of the core's project store ("story-storage").
import { useStoreMirror } from "../bridge";

export type AspectRatio = "9:16" | "16:9" | "1:1";

export interface Chapter {
  id: string;
  title: string;
  content: string;
  order: number;
  parentId?: string;
  lastUpdated: number;
  children: Chapter[];
}

export interface Story {
  id: string;
  title: string;
  description: string;
  aspectRatio: AspectRatio;
  type: string;
  stylePrompt: string;
  createdAt: number;
  updatedAt: number;
  chapters: Chapter[];
  coverUrl?: string;
}

export interface StoryStorage {
  stories: Story[];
  currentStoryId: string | null;
  currentChapterId: string | null;
  lastChapterIdByStory: Record<string, string>;
  generationProgress: number;
}

export const STORY_STORE = "story-storage";

const noStories: Story[] = [];

/** A part of the project store; `state` is undefined until the first snapshot. Return stable values. */
export function useStoryStorage<R>(selector: (s: StoryStorage | undefined) => R): R {
  return useStoreMirror<StoryStorage, R>(STORY_STORE, selector);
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
