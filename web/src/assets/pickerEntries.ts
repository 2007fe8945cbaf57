// What the asset picker lists: assets and library images by name, and the frames of shots.
import { characterImage, type Asset, type Character } from "./assetMirror";
import type { Resource } from "./resourceMirror";
import type { Shot } from "../pipeline/storyboardMirror";

/** The fields of a shot record the picker reads. */
export type PickerShot = Pick<Shot, "id" | "sequence" | "description" | "imageUrl" | "startFrameImageUrl" | "endFrameImageUrl" | "videoUrl">;

export type ShotFrame = "start" | "end";

export interface ShotEntry {
  /** The shot id plus "_start" or "_end". */
  id: string;
  shotId: string;
  frame: ShotFrame;
  title: string;
  subtitle: string;
  imageUrl?: string;
  /** Set instead of `imageUrl` for a shot that has only its video. */
  videoUrl?: string;
}

function matchesName(name: string | undefined, q: string): boolean {
  return !q || (name ?? "").toLowerCase().includes(q);
}

export function filterAssets<A extends Asset>(assets: A[], query: string): A[] {
  const q = query.trim().toLowerCase();
  return assets.filter((a) => matchesName(a.name, q));
}

/** The project's image resources (all projects' without a project id), by name. */
export function filterImageResources(resources: Resource[], storyId: string | undefined, query: string): Resource[] {
  const q = query.trim().toLowerCase();
  return resources.filter((r) => r.type === "image" && (storyId === undefined || r.storyId === storyId) && matchesName(r.name, q));
}

/** A character's main image or front view; a scene's image. */
export function assetImage(asset: Asset): string | undefined {
  return characterImage(asset as Character);
}

function subtitleOf(description: string | undefined): string {
  return (description ?? "").slice(0, 20) + "...";
}

export function shotEntries(shots: PickerShot[], query: string): ShotEntry[] {
  const q = query.trim().toLowerCase();
  const out: ShotEntry[] = [];
  for (const shot of shots) {
    const matches = !q || (shot.description ?? "").toLowerCase().includes(q) || String(shot.sequence).includes(q);
    if (!matches) continue;
    const subtitle = subtitleOf(shot.description);
    const start = shot.startFrameImageUrl || shot.imageUrl;
    const entry = (frame: ShotFrame, media: { imageUrl?: string; videoUrl?: string }): ShotEntry => ({
      id: `${shot.id}_${frame}`,
      shotId: shot.id,
      frame,
      title: `分镜 #${shot.sequence} [${frame === "start" ? "首帧" : "尾帧"}]`,
      subtitle,
      ...media,
    });
    if (start) out.push(entry("start", { imageUrl: start }));
    if (shot.endFrameImageUrl) out.push(entry("end", { imageUrl: shot.endFrameImageUrl }));
    if (!start && !shot.endFrameImageUrl && shot.videoUrl) out.push(entry("start", { videoUrl: shot.videoUrl }));
  }
  return out;
}
