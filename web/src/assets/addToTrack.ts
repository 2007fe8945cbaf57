// "添加到轨道": reads the timeline at the moment of the click and adds the clip the rules pick.
import { call, getMirror } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import type { Resource } from "./resourceMirror";
import { placeResource, type TimelineView } from "./trackFit";

export const TIMELINE_STORE = "timeline-storage";

interface TimelineState {
  tracks?: TimelineView["tracks"];
  selectedTrackId?: string | null;
  currentTime?: number;
}

function timelineNow(): TimelineView {
  const s = getMirror<TimelineState>(TIMELINE_STORE).getState().state;
  return { tracks: s?.tracks ?? [], selectedTrackId: s?.selectedTrackId ?? null, currentTime: s?.currentTime ?? 0 };
}

export async function addResourceToTrack(resource: Resource): Promise<void> {
  const placement = placeResource(resource, timelineNow());
  if (placement.kind === "none") return;
  if (placement.kind === "refuse") {
    notify({ ...placement.notice, variant: "destructive" });
    return;
  }
  try {
    const answer = await call<{ clipId: string | null }>("timeline.addClip", { trackId: placement.trackId, clip: placement.clip });
    // The track went away between the click and the call.
    if (!answer?.clipId) return;
    notify({ title: "添加成功", text: `已添加 ${resource.name} 到轨道` });
  } catch (err) {
    log.error("[ResourcePanel] Failed to add clip:", err);
    notify({ title: "添加失败", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
  }
}
