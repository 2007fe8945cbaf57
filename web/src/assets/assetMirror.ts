// Typed reads of the core's asset store ("asset-storage"): the open project's characters,
// scenes and folders, the selection, and the task list.
import { useStoreMirror, type AssetStorage, type Character, type Scene, type Task } from "../bridge";

export type { AssetFolder, AssetStorage, Character, GenerationParams, Scene, Task } from "../bridge";

export type Asset = Character | Scene;

export type TaskStatus = Task["status"];

export const ASSET_STORE = "asset-storage";

/** A part of the asset store; `state` is undefined until the first snapshot. Return stable values. */
export function useAssetStorage<R>(selector: (s: AssetStorage | undefined) => R): R {
  return useStoreMirror(ASSET_STORE, selector);
}

/** A character's picture: the main image, else the front view. */
export function characterImage(c: Character): string | undefined {
  return c.imageUrl || c.images?.front || undefined;
}
