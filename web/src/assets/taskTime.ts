// The time line of a task in the queue: running and total times as "1分15秒", finished tasks
// without an end time as a relative time in Chinese ("3 分钟前").
import dayjs from "dayjs";
import relativeTimePlugin from "dayjs/plugin/relativeTime";
import "dayjs/locale/zh-cn";
import type { Task } from "./assetMirror";

dayjs.extend(relativeTimePlugin);

/** Whole seconds: "59秒", "1分15秒". */
export function formatDuration(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return `${seconds}秒`;
  return `${Math.floor(seconds / 60)}分${seconds % 60}秒`;
}

/** How long ago `then` was, in the zh-CN wording: "几秒前", "5 分钟前", "3 个月前"; the future reads "…内". */
export function relativeTime(then: number, now: number): string {
  return dayjs(then).locale("zh-cn").from(now);
}

export function taskTimeText(task: Pick<Task, "status" | "startTime" | "endTime">, now: number): string {
  if (task.status === "processing") return formatDuration(now - task.startTime);
  if (typeof task.endTime === "number") return formatDuration(task.endTime - task.startTime);
  return relativeTime(task.startTime, now);
}

const KIND_LABELS: Record<string, string> = { character: "角色", storyboard: "分镜", video: "视频" };

/** "角色", "分镜", "视频"; every other kind (scenes, audio) reads "场景". */
export function taskKindLabel(type: string | undefined): string {
  return (type && Object.hasOwn(KIND_LABELS, type) ? KIND_LABELS[type] : undefined) ?? "场景";
}
