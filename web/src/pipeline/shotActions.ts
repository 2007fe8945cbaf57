// The storyboard actions the screen calls; failures are logged and shown.
import { call, type MethodName, type ParamsOf } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import type { Shot } from "./storyboardMirror";

function act<M extends MethodName>(method: M, params: ParamsOf<M>): Promise<unknown> {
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

/** "手动添加": the core makes an empty shot after the last one. */
export function addManualShot(chapterId: string): void {
  void act("storyboard.addManualShot", { chapterId });
}

/** Selecting a shot; the core also clears the timeline clip and the asset, so the detail area shows the shot. */
export function selectShot(shotId: string): void {
  void act("storyboard.selectShot", { shotId });
}
