// The timeline panel's content: toolbar, ruler, tracks and lanes, with the timeline's keys and
// the playback clock.
import { useEffect, useRef, useState } from "react";
import { ConfirmDialog } from "../ui/primitives";
import { getMirror } from "../bridge";
import { timelineCall } from "./timelineActions";
import { timelineKeyAction } from "./timelineKeys";
import { TIMELINE_STORE, findClip, useSelectedClip, useTimeline } from "./timelineMirror";
import { TimelineToolbar } from "./TimelineToolbar";
import { TimelineTracks } from "./TimelineTracks";
import { usePlaybackClock } from "./usePlaybackClock";

function removeSelectedClip() {
  const state = getMirror(TIMELINE_STORE).getState().state;
  const found = findClip(state?.tracks ?? [], state?.selectedClipId);
  if (found) void timelineCall("timeline.removeClip", { trackId: found.track.id, clipId: found.clip.id });
}

export function TimelineView() {
  usePlaybackClock();
  const ready = useTimeline((s) => s !== undefined);
  const selected = useSelectedClip();
  const [confirming, setConfirming] = useState(false);
  const hasSelection = useRef(false);
  hasSelection.current = selected !== null;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.repeat) return;
      // A dialog or menu open over the workspace has the keys.
      if (document.querySelector('[role="dialog"], [role="menu"]')) return;
      const action = timelineKeyAction(e, document.activeElement);
      if (!action) return;
      e.preventDefault();
      switch (action) {
        case "togglePlayback":
          void timelineCall("timeline.togglePlayback", {});
          break;
        case "split":
          if (hasSelection.current) void timelineCall("timeline.splitClip", {});
          break;
        case "delete":
          if (hasSelection.current) setConfirming(true);
          break;
        case "undo":
          if (getMirror(TIMELINE_STORE).getState().state?.canUndo) void timelineCall("timeline.undo", {});
          break;
        case "redo":
          if (getMirror(TIMELINE_STORE).getState().state?.canRedo) void timelineCall("timeline.redo", {});
          break;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  if (!ready) return <div className="min-h-0 flex-1" data-testid="timeline-body" />;
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="timeline-body">
      <TimelineToolbar onDeleteClip={() => setConfirming(true)} />
      <TimelineTracks />
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title="确认删除片段"
        text="确定要删除选中的片段吗？此操作可以撤销。"
        onConfirm={removeSelectedClip}
      />
    </div>
  );
}
