// The ruler over the lanes: a mark every 5 s, labelled where there is room. Pressing and
// dragging on it moves the playhead to the pointer.
import { memo, useRef } from "react";
import { RULER_HEIGHT, rulerMarks, type TimeWindow } from "./timelineGeometry";
import { endScrub, scrubTo } from "./playheadTime";
import { RulerPlayhead } from "./Playhead";

interface RulerProps {
  length: number;
  zoom: number;
  width: number;
  range: TimeWindow;
}

export const TimeRuler = memo(function TimeRuler({ length, zoom, width, range }: RulerProps) {
  const pressed = useRef<number | null>(null);
  const marks = rulerMarks(length, zoom, range.start, range.end);

  const timeAt = (el: HTMLElement, clientX: number) => (clientX - el.getBoundingClientRect().left) / zoom;

  return (
    <div
      className="relative shrink-0 cursor-pointer touch-none border-b border-border bg-card select-none"
      style={{ width, height: RULER_HEIGHT }}
      data-testid="timeline-ruler"
      data-length={length}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        pressed.current = e.pointerId;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        scrubTo(timeAt(e.currentTarget, e.clientX));
      }}
      onPointerMove={(e) => {
        if (pressed.current !== e.pointerId) return;
        scrubTo(timeAt(e.currentTarget, e.clientX));
      }}
      onPointerUp={(e) => {
        if (pressed.current !== e.pointerId) return;
        pressed.current = null;
        endScrub();
      }}
      onPointerCancel={() => {
        pressed.current = null;
        endScrub();
      }}
    >
      {marks.map((m) => (
        <div key={m.seconds} className="pointer-events-none absolute top-0 h-full" style={{ transform: `translateX(${m.seconds * zoom}px)` }}>
          <div className={m.label ? "h-full w-px bg-muted-foreground/50" : "mt-[18px] h-[10px] w-px bg-muted-foreground/30"} />
          {m.label && <span className="absolute top-0.5 left-1 text-[10px] whitespace-nowrap text-muted-foreground">{m.label}</span>}
        </div>
      ))}
      <RulerPlayhead zoom={zoom} />
    </div>
  );
});
