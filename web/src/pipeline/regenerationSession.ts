// What one opening of the "AI 智能重绘" dialog may show. Every opening is a new session: the
// answers of calls made in an earlier one and the render task an earlier one started are never
// shown in it, even when they end while it is open.
import type { Task } from "../assets/assetMirror";

export type RegenerationStep = "analyze" | "refine" | "generate";

export interface RegenerationResult {
  imageUrl: string;
  resourceId?: string;
  seed?: number;
}

export interface RenderState {
  running: boolean;
  result: RegenerationResult | null;
}

let sessions = 0;

/** A fresh id for a dialog session; the core's regeneration.cancel stops that session's calls. */
export function newRegenerationSession(): string {
  sessions += 1;
  return `regen-${Date.now().toString(36)}-${sessions}`;
}

/**
 * The state of this session's own render task (`taskId` null: it started none). `seen`: the task
 * list has shown the task before; gone again, it was removed from the queue.
 */
export function renderState(tasks: readonly Task[] | undefined, taskId: string | null, seen = false): RenderState {
  if (!taskId) return { running: false, result: null };
  const task = tasks?.find((t) => t.id === taskId);
  if (!task) return { running: !seen, result: null };
  if (task.status === "processing" || task.status === "pending") return { running: true, result: null };
  if (task.status !== "completed" || typeof task.resultUrl !== "string" || !task.resultUrl) return { running: false, result: null };
  const extra = task as Task & { resourceId?: unknown; seed?: unknown };
  return {
    running: false,
    result: {
      imageUrl: task.resultUrl,
      resourceId: typeof extra.resourceId === "string" ? extra.resourceId : undefined,
      seed: typeof extra.seed === "number" ? extra.seed : undefined,
    },
  };
}
