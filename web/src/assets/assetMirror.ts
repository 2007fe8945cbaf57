// Typed reads of the core's asset store ("asset-storage"): the open project's characters,
// scenes and folders, the selection, and the task list.
import { useStoreMirror } from "../bridge";

export interface GenerationParams {
  seed?: number;
  steps?: number;
  denoise?: number;
  width?: number;
  height?: number;
}

export interface Character {
  id: string;
  storyId: string;
  name: string;
  description?: string;
  folderId?: string | null;
  type?: string;
  images?: { front?: string; side?: string; back?: string };
  imageUrl?: string;
  generationParams?: GenerationParams;
  prompt?: string;
  audioUrl?: string;
  audioFilename?: string;
}

export interface Scene {
  id: string;
  storyId: string;
  name: string;
  description?: string;
  folderId?: string | null;
  type?: string;
  imageUrl?: string;
  generationParams?: GenerationParams;
  prompt?: string;
  timeOfDay?: string;
}

export type Asset = Character | Scene;

export type TaskStatus = "pending" | "processing" | "completed" | "error";

export interface Task {
  id: string;
  assetId?: string;
  assetName?: string;
  type?: string;
  status: TaskStatus;
  progress?: number;
  startTime: number;
  endTime?: number;
  currentStep?: string;
  error?: string;
  resultUrl?: string;
}

export interface AssetFolder {
  id: string;
  storyId: string;
  name: string;
  parentId: string | null;
}

export interface AssetStorage {
  characters: Character[];
  scenes: Scene[];
  folders: AssetFolder[];
  currentAssetId: string | null;
  currentAssetType: "character" | "scene" | null;
  currentFolderId: string | null;
  tasks: Task[];
}

export const ASSET_STORE = "asset-storage";

/** A part of the asset store; `state` is undefined until the first snapshot. Return stable values. */
export function useAssetStorage<R>(selector: (s: AssetStorage | undefined) => R): R {
  return useStoreMirror<AssetStorage, R>(ASSET_STORE, selector);
}

/** A character's picture: the main image, else the front view. */
export function characterImage(c: Character): string | undefined {
  return c.imageUrl || c.images?.front || undefined;
}
