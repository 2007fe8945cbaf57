// The timeline's toolbar: history, split and delete, playback and time, zoom, exports.
import { useEffect, useState, type ButtonHTMLAttributes } from "react";
import { Clapperboard, FileOutput, Loader2, Pause, Play, Redo2, Scissors, Trash2, Undo2 } from "lucide-react";
import { cn } from "../ui/primitives";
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
    <span className="w-[64px] shrink-0 text-center font-mono text-[11px] tabular-nums @[560px]:w-[72px] @[560px]:text-xs" data-testid="timeline-time" aria-label="当前时间">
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
      className="mx-1 h-1 w-14 shrink-0 accent-primary @[560px]:w-28"
      data-testid="timeline-zoom"
      onChange={(e) => {
        const v = Number(e.target.value);
        setMoving(v);
        zoomSender.push(v);
      }}
    />
  );
}

/** A square icon button; smaller than the shared icon size so the toolbar fits a narrow panel. */
function ToolButton({ label, className, ...props }: ButtonHTMLAttributes<HTMLButtonElement> & { label: string }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      className={cn(
        "inline-flex h-7 w-7 shrink-0 items-center justify-center rounded-md transition-colors hover:bg-accent hover:text-accent-foreground @[560px]:h-8 @[560px]:w-8",
        "focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none disabled:pointer-events-none disabled:opacity-50 [&_svg]:size-4",
        className,
      )}
      {...props}
    />
  );
}

function ExportButton({ label, primary, busy, disabled, onClick }: { label: string; primary?: boolean; busy: boolean; disabled: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      className={cn(
        "inline-flex h-7 shrink-0 items-center justify-center gap-1.5 rounded-md px-2 text-xs font-medium whitespace-nowrap transition-colors @[640px]:px-3",
        "focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none disabled:pointer-events-none disabled:opacity-50 [&_svg]:size-4",
        primary ? "bg-primary text-primary-foreground hover:bg-primary/90" : "border border-input bg-background hover:bg-accent hover:text-accent-foreground",
      )}
    >
      {busy ? <Loader2 className="animate-spin" /> : primary ? <Clapperboard /> : <FileOutput />}
      <span className="hidden @[640px]:inline">{label}</span>
    </button>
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

  return (
    <div
      role="toolbar"
      aria-label="时间轴工具"
      className="@container flex min-h-10 shrink-0 flex-wrap items-center gap-0.5 border-b border-border px-1.5 py-1 @[560px]:gap-1 @[560px]:px-2"
      data-testid="timeline-toolbar"
    >
      <ToolButton label="撤销" disabled={!canUndo} onClick={() => void timelineCall("timeline.undo", {})}>
        <Undo2 />
      </ToolButton>
      <ToolButton label="重做" disabled={!canRedo} onClick={() => void timelineCall("timeline.redo", {})}>
        <Redo2 />
      </ToolButton>
      <div className="mx-1 hidden h-5 w-px shrink-0 bg-border @[560px]:block" />
      <ToolButton label="分割 (S)" disabled={!hasClip} onClick={() => void timelineCall("timeline.splitClip", {})}>
        <Scissors />
      </ToolButton>
      <ToolButton label="删除 (Delete)" disabled={!hasClip} onClick={onDeleteClip}>
        <Trash2 />
      </ToolButton>
      <div className="mx-1 hidden h-5 w-px shrink-0 bg-border @[560px]:block" />
      <ToolButton
        label={isPlaying ? "暂停" : "播放"}
        data-testid="timeline-play"
        onClick={() => void timelineCall("timeline.togglePlayback", {})}
      >
        {isPlaying ? <Pause /> : <Play />}
      </ToolButton>
      <TimeDisplay />
      <div className="mx-1 hidden h-5 w-px shrink-0 bg-border @[560px]:block" />
      <ZoomSlider />
      <div className="min-w-1 flex-1" />
      {/* In a narrow panel the export buttons keep their icons and names, not their labels. */}
      <ExportButton label="导出 OTIO" busy={exporting === "otio"} disabled={exporting !== null} onClick={() => runExport("otio")} />
      <ExportButton label="导出剪映草稿" primary busy={exporting === "draft"} disabled={exporting !== null} onClick={() => runExport("draft")} />
    </div>
  );
}
