// The timeline's toolbar: history, split and delete, playback and time, zoom, exports.
import { useEffect, useState } from "react";
import { FileOutput, Loader2, Pause, Play, Redo2, Scissors, Trash2, Undo2 } from "lucide-react";
import { Button } from "../ui/primitives";
import { formatTimecode } from "./timeFormat";
import { exportDraft, exportOtio, timelineCall } from "./timelineActions";
import { latestSender } from "./latestSender";
import { useTimeline } from "./timelineMirror";
import { usePlayheadTime } from "./playheadTime";
import { call } from "../bridge";
import { log } from "../bridge/log";

export const ZOOM_MIN = 5;
export const ZOOM_MAX = 100;
export const ZOOM_STEP = 5;

function TimeDisplay() {
  const time = usePlayheadTime();
  return (
    <span className="w-[72px] shrink-0 text-center font-mono text-xs tabular-nums" data-testid="timeline-time" aria-label="当前时间">
      {formatTimecode(time)}
    </span>
  );
}

const zoomSender = latestSender<number>(
  (zoomLevel) => call("timeline.setZoomLevel", { zoomLevel }),
  (err) => log.warn("[Timeline] Failed to zoom:", err),
);

function ZoomSlider() {
  const zoom = useTimeline((s) => s?.zoomLevel ?? 20);
  // While the thumb moves it shows where the hand is, not the core's last answer.
  const [moving, setMoving] = useState<number | null>(null);
  useEffect(() => {
    if (moving !== null && Math.abs(zoom - moving) < 1e-9) setMoving(null);
  }, [zoom, moving]);
  return (
    <input
      type="range"
      min={ZOOM_MIN}
      max={ZOOM_MAX}
      step={ZOOM_STEP}
      value={moving ?? zoom}
      aria-label="缩放"
      title="缩放"
      className="h-1 w-28 min-w-16 shrink accent-primary"
      data-testid="timeline-zoom"
      onChange={(e) => {
        const v = Number(e.target.value);
        setMoving(v);
        zoomSender.push(v);
      }}
    />
  );
}

export function TimelineToolbar({ onDeleteClip }: { onDeleteClip: () => void }) {
  const canUndo = useTimeline((s) => s?.canUndo === true);
  const canRedo = useTimeline((s) => s?.canRedo === true);
  const hasClip = useTimeline((s) => !!s?.selectedClipId);
  const isPlaying = useTimeline((s) => s?.isPlaying === true);
  const [exporting, setExporting] = useState<"draft" | "otio" | null>(null);

  const runExport = (which: "draft" | "otio") => {
    setExporting(which);
    void (which === "draft" ? exportDraft() : exportOtio()).finally(() => setExporting(null));
  };

  const icon = "h-8 w-8";
  return (
    <div
      role="toolbar"
      aria-label="时间轴工具"
      className="flex h-10 shrink-0 items-center gap-1 overflow-hidden border-b border-border px-2"
      data-testid="timeline-toolbar"
    >
      <Button variant="ghost" size="icon" className={icon} title="撤销" aria-label="撤销" disabled={!canUndo} onClick={() => void timelineCall("timeline.undo", {})}>
        <Undo2 />
      </Button>
      <Button variant="ghost" size="icon" className={icon} title="重做" aria-label="重做" disabled={!canRedo} onClick={() => void timelineCall("timeline.redo", {})}>
        <Redo2 />
      </Button>
      <div className="mx-1 h-5 w-px bg-border" />
      <Button variant="ghost" size="icon" className={icon} title="分割 (S)" aria-label="分割 (S)" disabled={!hasClip} onClick={() => void timelineCall("timeline.splitClip", {})}>
        <Scissors />
      </Button>
      <Button variant="ghost" size="icon" className={icon} title="删除 (Delete)" aria-label="删除 (Delete)" disabled={!hasClip} onClick={onDeleteClip}>
        <Trash2 />
      </Button>
      <div className="mx-1 h-5 w-px bg-border" />
      <Button
        variant="ghost"
        size="icon"
        className={icon}
        title={isPlaying ? "暂停" : "播放"}
        aria-label={isPlaying ? "暂停" : "播放"}
        data-testid="timeline-play"
        onClick={() => void timelineCall("timeline.togglePlayback", {})}
      >
        {isPlaying ? <Pause /> : <Play />}
      </Button>
      <TimeDisplay />
      <div className="mx-1 h-5 w-px bg-border" />
      <ZoomSlider />
      <div className="min-w-2 flex-1" />
      <Button variant="outline" size="sm" className="h-7" disabled={exporting !== null} onClick={() => runExport("otio")}>
        {exporting === "otio" ? <Loader2 className="animate-spin" /> : <FileOutput />}
        导出 OTIO
      </Button>
      <Button size="sm" className="h-7" disabled={exporting !== null} onClick={() => runExport("draft")}>
        {exporting === "draft" ? <Loader2 className="animate-spin" /> : <FileOutput />}
        导出剪映草稿
      </Button>
    </div>
  );
}
