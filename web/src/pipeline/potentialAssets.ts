import type { Character, Scene } from "../assets/assetMirror";
import type { Suggestion } from "./storyboardMirror";

/** A suggestion is already in the library when an asset of its kind has exactly its name. */
export function isSuggestionAdded(s: Suggestion, characters: Character[], scenes: Scene[]): boolean {
  const pool: Array<{ name: string }> = s.type === "character" ? characters : scenes;
  return pool.some((a) => a.name === s.name);
}
