// A track's lane: the clips that fall in the rendered window, and drops from the resource
// library, the asset panel and shots. The core decides whether the track takes a drop and
// what clip it makes.
import { memo, useState, type DragEvent } from "react";
import { cn } from "../ui/primitives";
import { ClipView, type ClipMenuRequest } from "./ClipView";
import { clipsInWindow, LANE_HEIGHT, type TimeWindow } from "./timelineGeometry";
import type { Track } from "./timelineMirror";

interface TrackLaneProps {
  track: Track;
  zoom: number;
  width: number;
  range: TimeWindow;
  selectedClipId: string | null;
  selected: boolean;
  onClipMenu: (request: ClipMenuRequest) => void;
  onDropPayload: (trackId: string, payload: unknown, clientX: number) => void;
}

/** The dragged record: "application/json" first, else the drag's text; null when there is nothing. */
export function dragPayload(data: Pick<DataTransfer, "getData">): unknown {
  const text = data.getData("application/json") || data.getData("text/plain");
  if (!text) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed !== null && typeof parsed === "object" ? parsed : text;
  } catch {
    return text;
  }
}

export const TrackLane = memo(function TrackLane({ track, zoom, width, range, selectedClipId, selected, onClipMenu, onDropPayload }: TrackLaneProps) {
  const [over, setOver] = useState(false);
  const visible = clipsInWindow(track.clips, range);

  const onDragOver = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
    if (!over) setOver(true);
  };

  return (
    <div
      className={cn("relative shrink-0 border-b border-border", selected ? "bg-secondary/40" : "bg-background", over && "bg-primary/10")}
      style={{ width, height: LANE_HEIGHT }}
      data-testid="timeline-lane"
      data-track-id={track.id}
      data-track-type={track.type}
      onDragOver={onDragOver}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOver(false);
      }}
      onDrop={(e) => {
        e.preventDefault();
        setOver(false);
        const payload = dragPayload(e.dataTransfer);
        if (payload !== null) onDropPayload(track.id, payload, e.clientX);
      }}
    >
      {visible.map((clip) => (
        <ClipView key={clip.id} clip={clip} zoom={zoom} selected={clip.id === selectedClipId} onMenu={onClipMenu} />
      ))}
    </div>
  );
});
