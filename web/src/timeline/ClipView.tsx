// One clip in its lane: colour, picture, waveform and name. A press and drag moves it along
// the lane; on the selected clip the 8-pixel handles at its ends change its length. The lane
// shows the drag as it goes; the core hears of it once, at release (one undo step).
import { memo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { AssetImage } from "../assets/AssetImage";
import { fileNameOf } from "../assets/localMedia";
import { cn } from "../ui/primitives";
import { draggedSpan, passedThreshold, type ClipSpan, type DragKind } from "./clipDrag";
import { useVideoThumbnail } from "./mediaFacts";
import { CLIP_HEIGHT, LANE_HEIGHT } from "./timelineGeometry";
import { timelineCall } from "./timelineActions";
import type { Clip } from "./timelineMirror";
import { Waveform } from "./Waveform";
import { sourceSeconds } from "./waveform";

const DEFAULT_COLOR = "#3b82f6";
const HANDLE_WIDTH = 8;
/** Frames of videos are asked this wide: enough for a 60-pixel-high clip on a dense display. */
const THUMBNAIL_WIDTH = 224;

const PICTURE = /\.(png|jpe?g|webp|gif|bmp|avif)$/i;
const isPictureSource = (src: string) => PICTURE.test(fileNameOf(src));

export interface ClipMenuRequest {
  clip: Clip;
  x: number;
  y: number;
}

interface ClipViewProps {
  clip: Clip;
  zoom: number;
  selected: boolean;
  onMenu: (request: ClipMenuRequest) => void;
}

interface Drag {
  kind: DragKind;
  pointerId: number;
  x: number;
  y: number;
  from: ClipSpan;
  active: boolean;
}

/** What the clip shows behind its name: its thumbnail, its picture, or a frame of its video. */
function ClipPicture({ clip }: { clip: Clip }) {
  const own = clip.thumbnail || (clip.src && (clip.type === "image" || isPictureSource(clip.src)) ? clip.src : null);
  const wantsFrame = !own && clip.type === "video" && !!clip.src;
  const frame = useVideoThumbnail(wantsFrame ? clip.src : null, THUMBNAIL_WIDTH);
  const picture = own || frame;
  if (!picture) return null;
  return (
    <div className="pointer-events-none absolute inset-0 opacity-70">
      <AssetImage src={picture} className="h-full w-full" alt="" />
    </div>
  );
}

export const ClipView = memo(function ClipView({ clip, zoom, selected, onMenu }: ClipViewProps) {
  const drag = useRef<Drag | null>(null);
  // The span shown while dragging, and after release until the core's answer replaces it.
  const [local, setLocal] = useState<ClipSpan | null>(null);
  const span = local ?? { startTime: clip.startTime, duration: clip.duration };
  const left = span.startTime * zoom;
  const width = Math.max(span.duration * zoom, 2);

  const begin = (kind: DragKind) => (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    drag.current = {
      kind,
      pointerId: e.pointerId,
      x: e.clientX,
      y: e.clientY,
      from: { startTime: clip.startTime, duration: clip.duration },
      // A resize follows the hand at once; a move waits for 5 px, so a click stays a click.
      active: kind !== "move",
    };
  };

  const move = (e: ReactPointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const dx = e.clientX - d.x;
    if (!d.active) {
      if (!passedThreshold(dx, e.clientY - d.y)) return;
      d.active = true;
    }
    setLocal(draggedSpan(d.kind, d.from, dx, zoom));
  };

  const end = (e: ReactPointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    drag.current = null;
    if (!d.active) {
      if (!selected) void timelineCall("timeline.selectClip", { clipId: clip.id });
      return;
    }
    const to = draggedSpan(d.kind, d.from, e.clientX - d.x, zoom);
    const unchanged = to.startTime === d.from.startTime && to.duration === d.from.duration;
    if (unchanged) {
      setLocal(null);
      return;
    }
    setLocal(to);
    const done =
      d.kind === "move"
        ? timelineCall("timeline.moveClip", { clipId: clip.id, trackId: clip.trackId, startTime: to.startTime })
        : timelineCall("timeline.resizeClip", {
            clipId: clip.id,
            duration: to.duration,
            ...(d.kind === "resize-left" ? { startTime: to.startTime } : {}),
          });
    void done.finally(() => setLocal(null));
  };

  const cancel = () => {
    drag.current = null;
    setLocal(null);
  };

  const color = clip.color || DEFAULT_COLOR;
  return (
    <div
      className={cn(
        "absolute cursor-grab touch-none overflow-hidden rounded-md border select-none",
        selected ? "z-[2] border-white ring-1 ring-white" : "border-black/30",
        local && "z-[3] opacity-90 shadow-lg",
      )}
      style={{ left, width, top: (LANE_HEIGHT - CLIP_HEIGHT) / 2, height: CLIP_HEIGHT, backgroundColor: color }}
      data-testid="timeline-clip"
      data-clip-id={clip.id}
      data-selected={selected ? "true" : undefined}
      title={clip.name}
      onPointerDown={begin("move")}
      onPointerMove={move}
      onPointerUp={end}
      onPointerCancel={cancel}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        onMenu({ clip, x: e.clientX, y: e.clientY });
      }}
    >
      <ClipPicture clip={clip} />
      <div className="pointer-events-none absolute inset-0 bg-gradient-to-b from-black/10 to-black/60" />
      {clip.type === "audio" && clip.src && (
        <Waveform src={clip.src} width={Math.max(clip.duration * zoom, 2)} height={CLIP_HEIGHT} seconds={sourceSeconds(clip)} />
      )}
      <span className="pointer-events-none absolute top-1 right-2 left-2 truncate text-[11px] leading-4 font-medium text-white drop-shadow">
        {clip.name}
      </span>
      {clip.speed && clip.speed !== 1 ? (
        <span className="pointer-events-none absolute right-1.5 bottom-1 rounded bg-black/50 px-1 text-[10px] text-white">{clip.speed}x</span>
      ) : null}
      {selected && (
        <>
          <div
            className="absolute top-0 left-0 h-full cursor-ew-resize bg-white/40 hover:bg-white/70"
            style={{ width: HANDLE_WIDTH }}
            data-testid="clip-handle-left"
            // Moves and the release bubble to the clip, which follows them.
            onPointerDown={begin("resize-left")}
          />
          <div
            className="absolute top-0 right-0 h-full cursor-ew-resize bg-white/40 hover:bg-white/70"
            style={{ width: HANDLE_WIDTH }}
            data-testid="clip-handle-right"
            // Moves and the release bubble to the clip, which follows them.
            onPointerDown={begin("resize-right")}
          />
        </>
      )}
    </div>
  );
});
