// "添加到轨道": the core chooses the track and the clip, adds it and tells what it did.
import { call } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import type { Resource } from "./resourceMirror";

export async function addResourceToTrack(resource: Resource): Promise<void> {
  try {
    await call("timeline.addResource", { resourceId: resource.id });
  } catch (err) {
    log.error("[ResourcePanel] Failed to add clip:", err);
    notify({ title: "添加失败", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
  }
}
