// What the asset panel lists: the open folder's subfolders and assets of the open project, the
// path to the folder, and the references a batch deletion sends.
import type { AssetFolder, Character, Scene } from "../assetMirror";
import type { AssetKind } from "./assetLabels";

type Listed = Pick<Character | Scene, "storyId" | "name" | "folderId">;

export function visibleFolders(folders: readonly AssetFolder[], storyId: string | null, folderId: string | null): AssetFolder[] {
  return folders.filter((f) => f.storyId === storyId && (f.parentId ?? null) === folderId);
}

/** In the open folder (at the root: those without a folder) and named like the search text. */
export function visibleAssets<A extends Listed>(assets: readonly A[], storyId: string | null, folderId: string | null, query: string): A[] {
  const q = query.trim().toLowerCase();
  return assets.filter(
    (a) =>
      a.storyId === storyId &&
      (a.folderId ?? null) === folderId &&
      (!q || (a.name ?? "").toLowerCase().includes(q)),
  );
}

/** The folders from the root down to `folderId`; a loop in the parents ends the walk. */
export function folderPath(folders: readonly AssetFolder[], folderId: string | null): AssetFolder[] {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const path: AssetFolder[] = [];
  const seen = new Set<string>();
  for (let id = folderId; id && !seen.has(id); ) {
    seen.add(id);
    const folder = byId.get(id);
    if (!folder) break;
    path.unshift(folder);
    id = folder.parentId ?? null;
  }
  return path;
}

/** The folder above `folderId`, null for the root. */
export function parentFolderId(folders: readonly AssetFolder[], folderId: string | null): string | null {
  return folders.find((f) => f.id === folderId)?.parentId ?? null;
}

/** A selected id is a character when a character has it, else a scene. */
export function batchReferences(ids: Iterable<string>, characters: readonly Pick<Character, "id">[]): { assetId: string; type: AssetKind }[] {
  const characterIds = new Set(characters.map((c) => c.id));
  return [...ids].map((assetId) => ({ assetId, type: characterIds.has(assetId) ? "character" : "scene" }));
}

/** The voice mark of a character card. */
export function hasVoice(c: Pick<Character, "audioUrl" | "audioFilename">): boolean {
  return !!(c.audioUrl || c.audioFilename);
}
