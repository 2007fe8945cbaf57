// The timeline's calls to the core. An edit that fails is logged and told; the mirror shows
// what the core made of it either way.
import { call, type MethodName, type ParamsOf, type ResultOf } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import { latestSender } from "./latestSender";

export type TrackType = "video" | "audio" | "image" | "text";

/** Calls a timeline action; a refusal shows as a notice and answers null. */
export async function timelineCall<M extends MethodName>(method: M, params: ParamsOf<M>): Promise<ResultOf<M> | null> {
  try {
    return await call(method, params);
  } catch (err) {
    log.error(`[Timeline] ${method} failed:`, err);
    notify({ title: "操作失败", text: errorText(err), variant: "destructive" });
    return null;
  }
}

export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** The playhead while it is scrubbed: at most one call out, the newest position wins. */
export const playheadSender = latestSender<number>(
  (seconds) => call("timeline.setCurrentTime", { currentTime: Math.max(0, seconds) }),
  (err) => log.warn("[Timeline] Failed to move the playhead:", err),
);

interface NoticeData {
  title?: unknown;
  text?: unknown;
}

/** A failed export's notice: the core's own title and text where it gives them. */
export function exportFailure(err: unknown): { title: string; text: string } {
  const message = errorText(err);
  // RpcError carries the core's notice as its data.
  const data = (err && typeof err === "object" ? (err as { data?: unknown }).data : undefined) as NoticeData | undefined;
  const text = typeof data?.text === "string" && data.text ? data.text : message;
  const title = typeof data?.title === "string" && data.title ? data.title : text !== message ? message : "导出异常";
  return { title, text };
}

export async function exportDraft(): Promise<void> {
  try {
    const { folder } = await call("timeline.exportDraft", {});
    notify({ title: "导出成功", text: `剪映草稿已生成: ${folder}` });
  } catch (err) {
    log.error("[Timeline] Draft export failed:", err);
    notify({ ...exportFailure(err), variant: "destructive" });
  }
}

export async function exportOtio(): Promise<void> {
  try {
    const { file, subtitles } = await call("timeline.exportOtio", {});
    notify({ title: "导出成功", text: subtitles ? `OTIO 文件已生成: ${file}，字幕: ${subtitles}` : `OTIO 文件已生成: ${file}` });
  } catch (err) {
    log.error("[Timeline] OTIO export failed:", err);
    notify({ ...exportFailure(err), variant: "destructive" });
  }
}
