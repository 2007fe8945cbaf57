// The time line of a task in the queue: running and total times as "1分15秒", finished tasks
// without an end time as a relative time in Chinese ("3 分钟前").
import type { Task } from "./assetMirror";

/** Whole seconds: "59秒", "1分15秒". */
export function formatDuration(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return `${seconds}秒`;
  return `${Math.floor(seconds / 60)}分${seconds % 60}秒`;
}

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const MONTH = 30.4375 * DAY;
const YEAR = 365.25 * DAY;

/**
 * How long ago `then` was, worded like the common zh-CN relative-time format: under 45 s
 * "几秒前", then "1 分钟前", "N 分钟前", "1 小时前", "N 小时前", "1 天前", "N 天前", months, years.
 * A time in the future reads "…内".
 */
export function relativeTime(then: number, now: number): string {
  const diff = Math.abs(now - then);
  const suffix = now >= then ? "前" : "内";
  const seconds = Math.round(diff / SECOND);
  const minutes = Math.round(diff / MINUTE);
  const hours = Math.round(diff / HOUR);
  const days = Math.round(diff / DAY);
  const months = Math.round(diff / MONTH);
  const years = Math.round(diff / YEAR);
  let text: string;
  if (seconds <= 44) text = "几秒";
  else if (seconds <= 89) text = "1 分钟";
  else if (minutes <= 44) text = `${minutes} 分钟`;
  else if (minutes <= 89) text = "1 小时";
  else if (hours <= 21) text = `${hours} 小时`;
  else if (hours <= 35) text = "1 天";
  else if (days <= 25) text = `${days} 天`;
  else if (days <= 45) text = "1 个月";
  else if (months <= 10) text = `${months} 个月`;
  else if (months <= 17) text = "1 年";
  else text = `${years} 年`;
  return text + suffix;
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
