// A track's header: its name and kind; a click selects the track, the bin asks before deleting it.
import { memo } from "react";
import { Trash2 } from "lucide-react";
import { Button, cn } from "../ui/primitives";
import { HEADER_WIDTH, LANE_HEIGHT } from "./timelineGeometry";
import { timelineCall } from "./timelineActions";
import type { Track } from "./timelineMirror";

export const TRACK_TYPE_LABELS: Record<string, string> = { video: "视频", audio: "音频", text: "字幕", image: "图片" };
const TYPE_COLORS: Record<string, string> = { video: "#3b82f6", image: "#8b5cf6", audio: "#10b981", text: "#f59e0b" };

export const TrackHeader = memo(function TrackHeader({
  track,
  selected,
  onDelete,
}: {
  track: Track;
  selected: boolean;
  onDelete: (track: Track) => void;
}) {
  return (
    <div
      role="button"
      tabIndex={0}
      aria-pressed={selected}
      className={cn(
        "sticky left-0 z-[20] flex shrink-0 cursor-pointer items-center gap-2 border-r border-b border-border px-3 outline-none",
        "focus-visible:ring-1 focus-visible:ring-ring focus-visible:ring-inset",
        selected ? "bg-secondary" : "bg-card hover:bg-secondary/60",
      )}
      style={{ width: HEADER_WIDTH, height: LANE_HEIGHT }}
      data-testid="track-header"
      data-track-id={track.id}
      onClick={() => {
        if (!selected) void timelineCall("timeline.selectTrack", { trackId: track.id });
      }}
      onKeyDown={(e) => {
        if ((e.key === "Enter" || e.key === " ") && e.target === e.currentTarget) {
          e.preventDefault();
          if (!selected) void timelineCall("timeline.selectTrack", { trackId: track.id });
        }
      }}
    >
      <span className="h-8 w-1 shrink-0 rounded-full" style={{ backgroundColor: TYPE_COLORS[track.type] ?? TYPE_COLORS.video }} />
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium" title={track.name}>
          {track.name}
        </div>
        <div className="text-xs text-muted-foreground" data-testid="track-type">
          {TRACK_TYPE_LABELS[track.type] ?? track.type}
        </div>
      </div>
      <Button
        variant="ghost"
        size="icon"
        className="h-7 w-7 text-muted-foreground hover:text-destructive-foreground"
        title="删除轨道"
        aria-label="删除轨道"
        onClick={(e) => {
          e.stopPropagation();
          onDelete(track);
        }}
      >
        <Trash2 />
      </Button>
    </div>
  );
});
