// The words the library shows for its records' coded fields.
import type { AspectRatio } from "../../project/storyMirror";

export type AssetKind = "character" | "scene";
export type View = "front" | "side" | "back";

export const VIEWS: readonly View[] = ["front", "side", "back"];

/** Cards and the viewer. */
export const TYPE_LABELS: Record<string, string> = {
  protagonist: "主角",
  antagonist: "反派",
  supporting: "配角",
  extra: "龙套",
  indoor: "室内",
  outdoor: "室外",
  fantasy: "奇幻",
  scifi: "科幻",
  historical: "历史",
  modern: "现代",
};

/** The editor's type selectors. */
export const CHARACTER_TYPE_OPTIONS = [
  { value: "protagonist", label: "主角" },
  { value: "antagonist", label: "反派" },
  { value: "supporting", label: "配角" },
  { value: "extra", label: "路人" },
];

export const SCENE_TYPE_OPTIONS = [
  { value: "indoor", label: "室内" },
  { value: "outdoor", label: "室外" },
  { value: "fantasy", label: "奇幻" },
  { value: "scifi", label: "科幻" },
  { value: "historical", label: "古风" },
  { value: "modern", label: "现代" },
];

export const TIME_OF_DAY_OPTIONS = [
  { value: "day", label: "白天" },
  { value: "night", label: "夜晚" },
  { value: "dusk", label: "黄昏" },
  { value: "dawn", label: "黎明" },
];

export const VIEW_TAB_LABELS: Record<View, string> = { front: "正面", side: "侧面", back: "背面" };
export const VIEW_PANE_LABELS: Record<View, string> = { front: "正面视图", side: "侧面视图", back: "背面视图" };

/** Character cards show the raw type word with a capital first letter. */
export function characterCardType(type: string | undefined): string {
  return type ? type.charAt(0).toUpperCase() + type.slice(1) : "";
}

export function typeLabel(type: string | undefined): string {
  return (type && TYPE_LABELS[type]) ?? type ?? "";
}

/** CSS aspect-ratio of a scene picture: the project's ratio, 16:9 when unknown. */
export function sceneAspect(ratio: AspectRatio | undefined): string {
  return (ratio ?? "16:9").replace(":", " / ");
}

/** A random seed in [0, 4294967295): the "生成随机种子" button. */
export function randomSeed(): number {
  return Math.floor(Math.random() * 4294967295);
}
