// A shot's video job and frame analysis are tasks in the task list: leaving the shot does not
// stop them, and coming back shows them still running with their progress.
import { useAssetStorage, type Task } from "../assets/assetMirror";

const ACTIVE = new Set<Task["status"]>(["processing", "pending"]);

export type ShotTaskKind = "video" | "reversePrompt";

/** The live task of this kind for the shot, if any. */
export function findRunningShotTask(tasks: readonly Task[] | undefined, shotId: string, kind: ShotTaskKind): Task | undefined {
  return tasks?.find((t) => t.assetId === shotId && t.kind === kind && ACTIVE.has(t.status));
}

export interface RunningTask {
  id: string;
  progress: number;
}

/** The shot's live task of this kind, with its progress (0–100), or null. */
export function useRunningShotTask(shotId: string, kind: ShotTaskKind): RunningTask | null {
  const id = useAssetStorage((s) => findRunningShotTask(s?.tasks, shotId, kind)?.id ?? null);
  const progress = useAssetStorage((s) => findRunningShotTask(s?.tasks, shotId, kind)?.progress ?? 0);
  return id ? { id, progress: Math.max(0, Math.min(100, Math.round(progress))) } : null;
}
