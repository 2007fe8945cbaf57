// A handle on a panel's edge. A pointer drag previews the new size as it goes and commits it once,
// on release; arrow keys step it, Home and End go to the limits, Enter collapses the panel.
import { useRef, type KeyboardEvent, type PointerEvent } from "react";
import { cn } from "./cn";

/** The edge of its panel the handle sits on; moving it away from the panel grows the panel. */
export type PanelEdge = "left" | "right" | "top";

export interface ResizeHandleProps {
  edge: PanelEdge;
  label: string;
  size: number;
  min: number;
  max: number;
  onPreview: (size: number) => void;
  onCommit: (size: number) => void;
  onCollapse?: () => void;
  /** Pixels per arrow key press. */
  step?: number;
  "data-testid"?: string;
}

const clamp = (v: number, min: number, max: number) => Math.min(max, Math.max(min, Math.round(v)));

/** The size change for a pointer or key movement of (dx, dy) pixels. */
export function sizeDelta(edge: PanelEdge, dx: number, dy: number): number {
  if (edge === "right") return dx;
  if (edge === "left") return -dx;
  return -dy;
}

const KEY_MOVES: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

export function ResizeHandle({
  edge,
  label,
  size,
  min,
  max,
  onPreview,
  onCommit,
  onCollapse,
  step = 16,
  "data-testid": testId,
}: ResizeHandleProps) {
  const drag = useRef<{ pointerId: number; x: number; y: number; start: number; last: number } | null>(null);
  const vertical = edge !== "top";

  const end = (commit: boolean) => {
    const d = drag.current;
    drag.current = null;
    // A cancelled drag commits the size it started from, which changes nothing.
    if (d) onCommit(commit ? d.last : d.start);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    let next: number | null = null;
    const move = KEY_MOVES[e.key];
    // Only the arrows along the handle's axis: left/right for a side edge, up/down for the top.
    if (move && (vertical ? move[0] !== 0 : move[1] !== 0)) next = size + sizeDelta(edge, move[0] * step, move[1] * step);
    else if (e.key === "Home") next = min;
    else if (e.key === "End") next = max;
    else if (e.key === "Enter" && onCollapse) {
      e.preventDefault();
      onCollapse();
      return;
    }
    if (next === null) return;
    e.preventDefault();
    onCommit(clamp(next, min, max));
  };

  return (
    <div
      role="separator"
      tabIndex={0}
      aria-label={label}
      title={label}
      aria-orientation={vertical ? "vertical" : "horizontal"}
      aria-valuenow={size}
      aria-valuemin={min}
      aria-valuemax={max}
      data-testid={testId}
      onKeyDown={onKeyDown}
      onPointerDown={(e: PointerEvent<HTMLDivElement>) => {
        if (e.button !== 0) return;
        e.preventDefault();
        // Moves keep coming to the handle when the pointer leaves it (absent in test DOMs).
        e.currentTarget.setPointerCapture?.(e.pointerId);
        drag.current = { pointerId: e.pointerId, x: e.clientX, y: e.clientY, start: size, last: size };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d || d.pointerId !== e.pointerId) return;
        d.last = clamp(d.start + sizeDelta(edge, e.clientX - d.x, e.clientY - d.y), min, max);
        onPreview(d.last);
      }}
      onPointerUp={() => end(true)}
      onPointerCancel={() => end(false)}
      onLostPointerCapture={() => end(true)}
      className={cn(
        // Takes no room between the panels: the hit area straddles the border.
        "relative z-20 shrink-0 touch-none bg-transparent transition-colors select-none hover:bg-ring/30 focus-visible:bg-ring/50 focus-visible:outline-none active:bg-ring/50",
        vertical ? "-mx-[3px] w-1.5 cursor-col-resize self-stretch" : "-my-[3px] h-1.5 w-full cursor-row-resize",
      )}
    />
  );
}
