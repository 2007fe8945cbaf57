// A frame's running state is its task in the task list, never the editor's own state: leaving a
// shot does not stop its job, and coming back shows the job still running.
import { useEffect, useRef } from "react";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { useAssetStorage, type Task } from "../assets/assetMirror";
import { notify } from "../ui/notices/noticeStore";
import { FRAME_LABEL, FRAME_TASK_KIND, type Frame } from "./framesApi";

const ACTIVE = new Set<Task["status"]>(["processing", "pending"]);

function frameOfKind(kind: Task["kind"]): Frame | null {
  if (kind === FRAME_TASK_KIND.start) return "start";
  if (kind === FRAME_TASK_KIND.end) return "end";
  return null;
}

/** The live generation of a shot's frame in the task list, if any. */
export function findRunningFrameTask(tasks: readonly Task[] | undefined, shotId: string, frame: Frame): Task | undefined {
  return tasks?.find((t) => t.assetId === shotId && t.kind === FRAME_TASK_KIND[frame] && ACTIVE.has(t.status));
}

/** The id of the live generation of a shot's frame, or null. */
export function useRunningFrameTaskId(shotId: string, frame: Frame): string | null {
  return useAssetStorage((s) => findRunningFrameTask(s?.tasks, shotId, frame)?.id ?? null);
}

// Tasks the user stopped from the editor already said "已停止等待"; their end says nothing more.
const stoppedHere = new Set<string>();

/** "取消生成": cancels the task through the task list, which stops the job. */
export async function cancelFrameTask(taskId: string): Promise<void> {
  stoppedHere.add(taskId);
  try {
    await call("assets.cancelTask", { taskId });
  } catch (err) {
    log.error("[ShotEditor] cancelTask failed:", err);
  }
  notify({ title: "已停止等待", text: "生成状态已重置" });
}

const CANCELLED = new Set(["已取消", "User Cancelled", "Cancelled"]);

export type FrameTaskNotice = { title: string; text?: string; variant?: "destructive" };

/** What the user is told when a frame generation ends; null when nothing. */
export function frameTaskEndNotice(task: Task): FrameTaskNotice | null {
  const frame = frameOfKind(task.kind);
  if (!frame) return null;
  if (task.status === "completed") return { title: `${FRAME_LABEL[frame]}图片生成成功` };
  if (task.status !== "error") return null;
  if (CANCELLED.has(task.error ?? "")) return stoppedHere.has(task.id) ? null : { title: "任务已取消" };
  return { title: "生成失败", text: task.error, variant: "destructive" };
}

// Each ended task is told once, however many lists are watching.
const announced = new Set<string>();

/**
 * Frame tasks that ended between two looks at the list. A task seen live before, or one that
 * appeared already ended after `since`, counts; tasks that ended before anyone looked do not.
 */
export function endedFrameTasks(seenLive: Set<string>, tasks: readonly Task[], since: number): Task[] {
  const ended: Task[] = [];
  for (const t of tasks) {
    if (!frameOfKind(t.kind)) continue;
    if (ACTIVE.has(t.status)) {
      seenLive.add(t.id);
      continue;
    }
    if (announced.has(t.id)) continue;
    if (seenLive.has(t.id) || t.startTime >= since) {
      seenLive.delete(t.id);
      announced.add(t.id);
      ended.push(t);
    }
  }
  return ended;
}

const noTasks: Task[] = [];

/** Tells the user how each frame generation ended, wherever the user is in the workspace. */
export function useFrameTaskNotices(): void {
  const tasks = useAssetStorage((s) => s?.tasks ?? noTasks);
  const seenLive = useRef(new Set<string>());
  const since = useRef(Date.now());
  useEffect(() => {
    for (const task of endedFrameTasks(seenLive.current, tasks, since.current)) {
      const notice = frameTaskEndNotice(task);
      stoppedHere.delete(task.id);
      if (notice) notify(notice);
    }
  }, [tasks]);
}

/** Test hook: forgets what was announced. */
export function resetFrameTaskNotices(): void {
  announced.clear();
  stoppedHere.clear();
}
