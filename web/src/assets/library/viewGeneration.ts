// The core's generation jobs for characters and scenes, as the library calls them. Each answers
// its task id at once; the job runs in the core as a task of kind "view", which the screens
// follow in the task list for their running state and result. The core draws the seed, adds the
// view wording to the prompt and keeps the order of the views.
import { call as bridgeCall, type Task } from "../../bridge";
import type { AssetKind, View } from "./assetLabels";

export interface EndpointChoice {
  /** The ComfyUI endpoint; the core's default when absent. */
  configId?: string;
  /** The front view's (or scene's) workflow; the standard one when absent. */
  workflowId?: string;
}

export type CreationReference = { resourceId: string } | { assetId: string; assetType: AssetKind } | { upload: { path: string; name: string } };

export interface GenerationMethods {
  "assets.generateView": { characterId: string; view: View; sideBackWorkflowId?: string } & EndpointChoice;
  "assets.generateAllViews": { characterId: string; sideBackWorkflowId?: string } & EndpointChoice;
  "assets.generateSceneImage": { sceneId: string } & EndpointChoice;
  "assets.generateCreationImage": {
    type: AssetKind;
    prompt: string;
    width: number;
    height: number;
    steps: number;
    denoise: number;
    seed: number;
    reference?: CreationReference;
  } & EndpointChoice;
}

/** Starts a generation job; resolves with its task id. */
export async function startGeneration<M extends keyof GenerationMethods>(method: M, params: GenerationMethods[M]): Promise<string> {
  // These methods join the bridge's description with the jobs themselves.
  const call = bridgeCall as unknown as (m: string, p: object) => Promise<{ taskId: string }>;
  const { taskId } = await call(method, withoutEmpty(params));
  return taskId;
}

/** Leaves out choices that were not made, so the core applies its defaults. */
function withoutEmpty<T extends object>(params: T): T {
  return Object.fromEntries(Object.entries(params).filter(([, v]) => v !== undefined && v !== "")) as T;
}

const RUNNING = new Set<Task["status"]>(["processing", "pending"]);

/** The view job of `assetId` that is still running, if any. */
export function runningViewTask(tasks: readonly Task[] | undefined, assetId: string): Task | undefined {
  return tasks?.find((t) => t.kind === "view" && t.assetId === assetId && RUNNING.has(t.status));
}

const STEP_VIEWS: [string, View][] = [
  ["正面", "front"],
  ["侧面", "side"],
  ["背面", "back"],
];

/** Which view a running job's step names ("正在生成侧面视图..."), if it names one. */
export function viewOfStep(step: string | undefined): View | undefined {
  return STEP_VIEWS.find(([word]) => step?.includes(word))?.[1];
}

/** The seed a finished job reports. */
export function taskSeed(task: Task): number | undefined {
  return typeof task.seed === "number" ? task.seed : undefined;
}
