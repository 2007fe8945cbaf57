// The red playhead: a line across the lanes, and its head with the line on the ruler. Only
// these elements follow the time; they move by a transform, so the lanes never re-render as
// the playhead runs, and on their own layers they move without repainting them.
import { memo } from "react";
import { HEADER_WIDTH } from "./timelineGeometry";
import { usePlayheadTime } from "./playheadTime";

/** Across the lanes; positioned in the box that also holds the track headers. */
export const Playhead = memo(function Playhead({ zoom }: { zoom: number }) {
  const time = usePlayheadTime();
  return (
    <div
      className="pointer-events-none absolute top-0 bottom-0 left-0 z-[15] w-px bg-red-500 will-change-transform"
      style={{ transform: `translateX(${HEADER_WIDTH + time * zoom}px)` }}
      data-testid="timeline-playhead"
      data-time={time.toFixed(3)}
    />
  );
});

/** On the ruler, which stays above the lanes as they scroll. */
export const RulerPlayhead = memo(function RulerPlayhead({ zoom }: { zoom: number }) {
  const time = usePlayheadTime();
  return (
    <div className="pointer-events-none absolute top-0 bottom-0 left-0 w-px bg-red-500 will-change-transform" style={{ transform: `translateX(${time * zoom}px)` }}>
      <div className="absolute top-0 -left-[5px] h-0 w-0 border-x-[5px] border-t-[7px] border-x-transparent border-t-red-500" />
    </div>
  );
});
