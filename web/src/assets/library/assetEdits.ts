// The detail editor keeps only what the user changed, never a whole copy of the record: the
// record shown is the stored one (as the core last sent it) with those changes on top, and a
// save writes just the changed fields. A view the core stores meanwhile, or a seed it writes
// back, is therefore shown at once and never written over by an auto-save of the name.
import type { AspectRatio } from "../../project/storyMirror";
import type { Character, GenerationParams, Scene } from "../assetMirror";
import type { AssetKind, View } from "./assetLabels";

export type AssetRecord = Character | Scene;
export type Images = Record<View, string>;
export type Params = Required<Pick<GenerationParams, "seed" | "steps" | "denoise" | "width" | "height">>;

export interface AssetEdits {
  /** Plain fields: name, type, description, prompt, timeOfDay, audioUrl, audioFilename, imageUrl. */
  fields: Readonly<Record<string, string>>;
  /** Views of a character the user set (a scene's picture is the field imageUrl). */
  images: Readonly<Partial<Images>>;
  params: Readonly<Partial<Params>>;
}

export const NO_EDITS: AssetEdits = { fields: {}, images: {}, params: {} };

/** A character's views as the editor shows them: a record without views shows its main image as the front. */
export function storedImages(c: Pick<Character, "images" | "imageUrl">): Images {
  if (!c.images) return { front: c.imageUrl ?? "", side: "", back: "" };
  return { front: c.images.front ?? "", side: c.images.side ?? "", back: c.images.back ?? "" };
}

/** Whether the stored settings lack a size, so that the editor's defaults stand in for them. */
export function lacksSize(p: GenerationParams | undefined): boolean {
  return !p || p.width === undefined || p.height === undefined;
}

/** The size a scene of a project with the ratio W:H starts with: 720 on the short side, even numbers. */
export function sceneDefaultSize(ratio: AspectRatio | undefined): { width: number; height: number } {
  const [w, h] = (ratio ?? "9:16").split(":").map(Number);
  const even = (n: number) => Math.round(n / 2) * 2;
  return w > h ? { width: even((720 * w) / h), height: 720 } : { width: 720, height: even((720 * h) / w) };
}

/** The settings the editor shows: the stored ones, or, without a size, the defaults (the stored seed kept). */
export function storedParams(kind: AssetKind, p: GenerationParams | undefined, ratio: AspectRatio | undefined): Params {
  if (!lacksSize(p)) {
    return { seed: p!.seed ?? -1, steps: p!.steps ?? 20, denoise: p!.denoise ?? 0.75, width: p!.width!, height: p!.height! };
  }
  const size = kind === "scene" && ratio ? sceneDefaultSize(ratio) : { width: 720, height: 1280 };
  return { seed: p?.seed ?? -1, steps: 20, denoise: 0.75, ...size };
}

export interface ShownAsset {
  record: AssetRecord;
  images: Images;
  params: Params;
}

/** The stored record with the user's changes on top. */
export function shownAsset(kind: AssetKind, stored: AssetRecord, edits: AssetEdits, ratio: AspectRatio | undefined): ShownAsset {
  const images = { ...storedImages(stored as Character), ...edits.images };
  const record = { ...stored, ...edits.fields } as AssetRecord;
  if (kind === "character" && edits.images.front !== undefined) record.imageUrl = edits.images.front;
  return { record, images, params: { ...storedParams(kind, stored.generationParams, ratio), ...edits.params } };
}

function differs<T extends object>(edited: Partial<T>, stored: T): boolean {
  return (Object.keys(edited) as (keyof T)[]).some((k) => edited[k] !== stored[k]);
}

/**
 * The `changes` of updateCharacter/updateScene for these edits against the stored record, or null
 * when nothing differs. Views and settings are single members of the record: they go whole, made
 * from the stored ones with only the changed entries replaced. Settings without a size get the
 * editor's defaults written with the first save.
 */
export function changesToWrite(
  kind: AssetKind,
  stored: AssetRecord,
  edits: AssetEdits,
  ratio: AspectRatio | undefined,
): Record<string, unknown> | null {
  const changes: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(edits.fields)) if ((stored[k] ?? "") !== v) changes[k] = v;
  if (kind === "character") {
    const images = storedImages(stored as Character);
    if (differs(edits.images, images)) {
      changes.images = { ...(stored as Character).images, ...images, ...edits.images };
      if (edits.images.front !== undefined) changes.imageUrl = edits.images.front;
    }
  }
  const params = storedParams(kind, stored.generationParams, ratio);
  if (differs(edits.params, params) || (Object.keys(changes).length > 0 && lacksSize(stored.generationParams))) {
    changes.generationParams = { ...stored.generationParams, ...params, ...edits.params };
  }
  return Object.keys(changes).length > 0 ? changes : null;
}

/** The changes that set one picture of the stored record: a character's other views stay, its front view is also the main image; a scene's picture is its image. */
export function imageChanges(kind: AssetKind, stored: AssetRecord, view: View, url: string): Record<string, unknown> {
  if (kind === "scene") return { imageUrl: url };
  const images = { ...(stored as Character).images, ...storedImages(stored as Character), [view]: url };
  return view === "front" ? { images, imageUrl: url } : { images };
}

/** The edits left once `sent` is written: those the user changed again since stay. */
export function withoutSent(edits: AssetEdits, sent: AssetEdits): AssetEdits {
  const keep = <T extends object>(now: T, was: T): T =>
    Object.fromEntries(Object.entries(now).filter(([k, v]) => (was as Record<string, unknown>)[k] !== v)) as T;
  return { fields: keep(edits.fields, sent.fields), images: keep(edits.images, sent.images), params: keep(edits.params, sent.params) };
}
