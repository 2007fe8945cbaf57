// A frame's running state is its task in the task list, never the editor's own state: leaving a
// shot does not stop its job, and coming back shows the job still running.
import { call } from "../bridge";
import { log } from "../bridge/log";
import { useAssetStorage, type Task } from "../assets/assetMirror";
import { notify } from "../ui/notices/noticeStore";
import { FRAME_TASK_KIND, type Frame } from "./framesApi";

const ACTIVE = new Set<Task["status"]>(["processing", "pending"]);

/** The live generation of a shot's frame in the task list, if any. */
export function findRunningFrameTask(tasks: readonly Task[] | undefined, shotId: string, frame: Frame): Task | undefined {
  return tasks?.find((t) => t.assetId === shotId && t.kind === FRAME_TASK_KIND[frame] && ACTIVE.has(t.status));
}

/** The id of the live generation of a shot's frame, or null. */
export function useRunningFrameTaskId(shotId: string, frame: Frame): string | null {
  return useAssetStorage((s) => findRunningFrameTask(s?.tasks, shotId, frame)?.id ?? null);
}

/**
 * "取消生成": cancels the task through the task list, which stops the job; the core then tells
 * how it ended ("任务已取消").
 */
export async function cancelFrameTask(taskId: string): Promise<void> {
  try {
    await call("assets.cancelTask", { taskId });
  } catch (err) {
    log.error("[ShotEditor] cancelTask failed:", err);
  }
  notify({ title: "已停止等待", text: "生成状态已重置" });
}
