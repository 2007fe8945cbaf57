// What the frame tabs read from a shot and how their buttons word it.
import type { Character, Scene } from "../assets/assetMirror";
import type { Resource } from "../assets/resourceMirror";
import { FRAME_LABEL, type Frame } from "./framesApi";
import { shotStartImage, type Shot } from "./storyboardMirror";
import type { ShotChanges } from "./useShotDraft";

export function frameImage(shot: Shot, frame: Frame): string | undefined {
  return frame === "start" ? shotStartImage(shot) : shot.endFrameImageUrl || undefined;
}

export function shotHasStartFrame(shot: Shot): boolean {
  return !!shotStartImage(shot);
}

export function frameHistory(shot: Shot, frame: Frame): string[] {
  return (frame === "start" ? shot.startFrameImageHistory : shot.endFrameImageHistory) ?? [];
}

/** The editor's prompt of a frame before any edit: the frame's own, else the description. */
export function framePrompt(shot: Shot, frame: Frame): string {
  const own = frame === "start" ? shot.startFramePrompt : shot.endFramePrompt;
  return own || shot.description || "";
}

export const PROMPT_FIELD = { start: "startFramePrompt", end: "endFramePrompt" } as const;

/** The picture box's shape in a project of this ratio: 9:16 upright, 1:1 square, else 16:9. */
export function frameAspect(aspectRatio: string | undefined): "9 / 16" | "1 / 1" | "16 / 9" {
  if (aspectRatio === "9:16") return "9 / 16";
  if (aspectRatio === "1:1") return "1 / 1";
  return "16 / 9";
}

export interface SceneSources {
  scenes: Scene[];
  resources: Resource[];
  /** Every shot of the project, for references to shots of other chapters. */
  shots: Shot[];
}

/** The scene button's text; `chosen` says whether a clear button goes beside it. */
export function sceneButton(shot: Shot, frame: Frame, src: SceneSources): { text: string; chosen: boolean } {
  if (frame === "end") {
    if (!shot.endSceneId) return { text: "与首帧相同 (默认)", chosen: false };
    return { text: src.scenes.find((s) => s.id === shot.endSceneId)?.name ?? "未知场景", chosen: true };
  }
  if (shot.referenceShotId) {
    const ref = src.shots.find((s) => s.id === shot.referenceShotId);
    const which = shot.referenceShotFrame === "end" ? "[尾帧]" : "[首帧]";
    return { text: ref ? `分镜 #${ref.sequence} ${which}` : "未知分镜", chosen: true };
  }
  if (shot.resourceId) {
    return { text: src.resources.find((r) => r.id === shot.resourceId)?.name || "资源库图片", chosen: true };
  }
  if (shot.sceneId) {
    const scene = src.scenes.find((s) => s.id === shot.sceneId);
    if (scene) return { text: scene.name, chosen: true };
  }
  return { text: "选择场景", chosen: !!shot.sceneId };
}

/** The characters a frame is made with, as ids: the end frame follows the first until it has its own list. */
export function frameCharacterIds(shot: Shot, frame: Frame): string[] {
  if (frame === "end" && shot.endCharacterIds) return shot.endCharacterIds;
  return shot.characterIds ?? [];
}

export function characterButton(shot: Shot, frame: Frame, characters: Character[]): string {
  const ids = frameCharacterIds(shot, frame);
  const names = characters.filter((c) => ids.includes(c.id)).map((c) => c.name);
  if (names.length) return names.join(", ");
  return frame === "end" ? "选择尾帧角色" : "选择角色";
}

/** The change a pick of a character makes: its id toggled in the frame's list. */
export function toggleCharacter(shot: Shot, frame: Frame, id: string): Partial<Shot> {
  const ids = frameCharacterIds(shot, frame);
  const next = ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id];
  return frame === "end" ? { endCharacterIds: next } : { characterIds: next };
}

/** The change a pick in the first frame's scene picker makes; ids are cleared with "". */
/** The first frame's scene source is one of a shot's frame, a resource or a scene: the pick
 * takes the other two away. */
export function pickFirstFrameScene(kind: "asset" | "shot" | "resource", id: string, shotFrame?: Frame): ShotChanges {
  if (kind === "shot") return { referenceShotId: id, referenceShotFrame: shotFrame ?? "start", sceneId: null, resourceId: null };
  if (kind === "resource") return { resourceId: id, sceneId: null, referenceShotId: null, referenceShotFrame: null };
  return { sceneId: id, referenceShotId: null, referenceShotFrame: null, resourceId: null };
}

export function frameTexts(frame: Frame) {
  const label = FRAME_LABEL[frame];
  return {
    empty: `暂无${label}画面`,
    promptLabel: `画面描述 & 提示词 (${label})`,
    promptPlaceholder: `在此编辑${label}提示词...`,
    generate: `生成${label}画面`,
    pickerTitle: `选择${label}图片`,
    download: (sequence: number) => `shot-${sequence}-${frame}.png`,
  };
}
