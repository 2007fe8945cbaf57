// Typed reads of the core's storyboard store ("storyboard-storage").
import { useStoreMirror } from "../bridge";
import type { ScriptStatus } from "./scriptStatus";

export interface Shot {
  id: string;
  chapterId: string;
  sequence: number;
  description?: string;
  dialogue?: string;
  duration?: number;
  startFramePrompt?: string;
  endFramePrompt?: string;
  videoPrompt?: string;
  sceneName?: string;
  endSceneName?: string;
  characterNames?: string[];
  endCharacterNames?: string[];
  sceneId?: string;
  endSceneId?: string;
  characterIds: string[];
  endCharacterIds?: string[];
  imageUrl?: string;
  startFrameImageUrl?: string;
  endFrameImageUrl?: string;
  startFrameStatus?: "generating" | "completed" | "failed";
  endFrameStatus?: "generating" | "completed" | "failed";
  videoStatus: "pending" | "generating" | "completed" | "failed";
  videoUrl?: string;
  audioUrl?: string;
}

/** A character or scene the model found in the text; keeps every key the model gave. */
export interface Suggestion {
  type: "character" | "scene";
  name: string;
  image_prompt?: string;
  description?: string;
  [key: string]: unknown;
}

export interface StoryboardStorage {
  shots: Record<string, Shot[]>;
  suggestions: Record<string, Suggestion[]>;
  isGenerating: boolean;
  generationProgress: number;
  selectedShotId: string | null;
  videoWorkflowId: string;
  /** Derived by the core from the settings, the mappings and the workflows. */
  scriptStatus: ScriptStatus;
}

export const STORYBOARD_STORE = "storyboard-storage";

/** A part of the storyboard store; `state` is undefined until the first snapshot. Return stable values. */
export function useStoryboard<R>(selector: (s: StoryboardStorage | undefined) => R): R {
  return useStoreMirror<StoryboardStorage, R>(STORYBOARD_STORE, selector);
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
