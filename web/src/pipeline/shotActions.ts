// The storyboard actions the screen calls; failures are logged and shown.
import { call } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import type { Shot } from "./storyboardMirror";

function act(method: string, params: object): Promise<unknown> {
  return call(method, params).catch((err) => {
    log.error(`[Storyboard] ${method} failed:`, err);
    notify({ title: "操作失败", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
    return null;
  });
}

export function updateShot(chapterId: string, shotId: string, changes: Partial<Shot>): void {
  void act("storyboard.updateShot", { chapterId, shotId, changes });
}

/** A new shot at `index` (0-based); the shots from there on move down. */
export function insertShot(chapterId: string, index: number): void {
  void act("storyboard.insertShot", { chapterId, index });
}

export function deleteShot(chapterId: string, shotId: string): void {
  void act("storyboard.deleteShot", { chapterId, shotId });
}

/** Moves the shot at `from` to `to` (0-based positions). */
export function reorderShots(chapterId: string, from: number, to: number): void {
  void act("storyboard.reorderShots", { chapterId, from, to });
}

/** An empty shot after the last one. */
export function addManualShot(chapterId: string, count: number): void {
  void act("storyboard.addShot", {
    chapterId,
    shot: { sequence: count + 1, description: "", duration: 3, characterIds: [], videoStatus: "pending" },
  });
}

export interface SelectionNow {
  clipSelected: boolean;
  assetSelected: boolean;
  selectedShotId: string | null;
}

/** Selecting a shot clears the timeline clip and the asset, so the detail area shows the shot. */
export function selectShot(shotId: string, now: SelectionNow): void {
  if (now.clipSelected) void act("timeline.selectClip", { clipId: null });
  if (now.assetSelected) void act("assets.selectAsset", { id: null, type: null });
  if (now.selectedShotId !== shotId) void act("storyboard.selectShot", { shotId });
}
