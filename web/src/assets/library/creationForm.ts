// The creation dialog's starting values and what "保存到素材库" adds.
import type { AspectRatio } from "../../project/storyMirror";
import type { AssetKind, View } from "./assetLabels";

export interface CreationForm {
  name: string;
  description: string;
  prompt: string;
  width: number;
  height: number;
  steps: number;
  denoise: number;
  seed: number;
  images: Record<View, string>;
}

/** Characters start at 720 x 1280; scenes at 1280 x 720 for 16:9, 1024 x 1024 for 1:1, else 720 x 1280. */
export function creationSize(kind: AssetKind, ratio: AspectRatio | undefined): { width: number; height: number } {
  if (kind === "scene" && ratio === "16:9") return { width: 1280, height: 720 };
  if (kind === "scene" && ratio === "1:1") return { width: 1024, height: 1024 };
  return { width: 720, height: 1280 };
}

export function emptyCreationForm(kind: AssetKind, ratio: AspectRatio | undefined): CreationForm {
  return {
    name: "",
    description: "",
    prompt: "",
    ...creationSize(kind, ratio),
    steps: 9,
    denoise: 1,
    seed: -1,
    images: { front: "", side: "", back: "" },
  };
}

/** The record "保存到素材库" adds (folderId null: the root). */
export function creationRecord(kind: AssetKind, form: CreationForm, storyId: string, folderId: string | null): Record<string, unknown> {
  const common = {
    storyId,
    name: form.name.trim(),
    description: form.description,
    prompt: form.prompt,
    folderId,
    generationParams: { seed: form.seed, steps: form.steps, denoise: form.denoise, width: form.width, height: form.height },
  };
  return kind === "character"
    ? { ...common, type: "protagonist", images: { ...form.images }, imageUrl: form.images.front }
    : { ...common, type: "indoor", imageUrl: form.images.front || "" };
}
