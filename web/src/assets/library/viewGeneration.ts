// The core's generation jobs for characters and scenes, as the library calls them. Each answers
// its task id at once; the job runs in the core as a task of kind "view", which the screens
// follow in the task list for their running state and result. The core draws the seed, adds the
// view wording to the prompt and keeps the order of the views.
import { call, type ParamsOf, type Task } from "../../bridge";
import type { AssetKind, View } from "./assetLabels";

/** The core's generation jobs of the asset library. */
export type GenerationMethod = "assets.generateView" | "assets.generateAllViews" | "assets.generateSceneImage" | "assets.generateCreationImage";

export type CreationReference = { resourceId: string } | { assetId: string; assetType: AssetKind } | { upload: { path: string; name: string } };

/** Starts a generation job; resolves with its task id. */
export async function startGeneration<M extends GenerationMethod>(method: M, params: ParamsOf<M>): Promise<string> {
  const { taskId } = await call(method, withoutEmpty(params));
  return taskId;
}

/** Leaves out choices that were not made, so the core applies its defaults. */
function withoutEmpty<T extends object>(params: T): T {
  return Object.fromEntries(Object.entries(params).filter(([, v]) => v !== undefined && v !== null && v !== "")) as T;
}

const RUNNING = new Set<Task["status"]>(["processing", "pending"]);

/** The view job of `assetId` that is still running, if any. */
export function runningViewTask(tasks: readonly Task[] | undefined, assetId: string): Task | undefined {
  return tasks?.find((t) => t.kind === "view" && t.assetId === assetId && RUNNING.has(t.status));
}

/**
 * The picture a running job is making, as the editor shows it: a character's view, or a
 * scene's single picture (which the editor keeps as its front).
 */
export function viewOfTask(task: Task): View | undefined {
  switch (task.view) {
    case "front":
    case "side":
    case "back":
      return task.view;
    case "scene":
      return "front";
    default:
      return undefined;
  }
}

/** The seed a finished job reports. */
export function taskSeed(task: Task): number | undefined {
  return typeof task.seed === "number" ? task.seed : undefined;
}
