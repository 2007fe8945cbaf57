// Where things sit on the timeline: seconds to pixels at the zoom (pixels per second), the
// ruler's marks, the part of a long timeline worth rendering, and where a drop lands.

export const HEADER_WIDTH = 192;
export const LANE_HEIGHT = 80;
export const CLIP_HEIGHT = 60;
export const RULER_HEIGHT = 28;
export const MARK_SECONDS = 5;
/** The ruler never runs shorter than this, so an empty timeline still has room to drop onto. */
export const MIN_RULER_SECONDS = 60;
/** Ruler labels closer than this would run into each other; in between, marks go unlabelled. */
const MIN_LABEL_SPACING = 44;
/** Rendering follows the scroll in steps of this many pixels, so scrolling rarely re-renders. */
const WINDOW_STEP = 512;

/** The ruler's length in seconds: to the end of the last clip, and at least a minute. */
export function rulerSeconds(contentEnd: number | null | undefined): number {
  return Math.max(Number.isFinite(contentEnd) ? (contentEnd as number) : 0, MIN_RULER_SECONDS);
}

export interface RulerMark {
  seconds: number;
  /** "0s", "5s", ...; absent on marks left unlabelled at small zooms. */
  label?: string;
}

/** The marks (one every 5 s, from 0 to the ruler's end) that fall between `from` and `to` seconds. */
export function rulerMarks(length: number, zoom: number, from = 0, to = length): RulerMark[] {
  const last = Math.floor(length / MARK_SECONDS + 1e-9);
  const first = Math.max(0, Math.ceil(from / MARK_SECONDS - 1e-9));
  const end = Math.min(last, Math.floor(to / MARK_SECONDS + 1e-9));
  const every = Math.max(1, Math.ceil(MIN_LABEL_SPACING / (MARK_SECONDS * Math.max(zoom, 1e-6))));
  const marks: RulerMark[] = [];
  for (let i = first; i <= end; i++) {
    const seconds = i * MARK_SECONDS;
    marks.push(i % every === 0 ? { seconds, label: `${seconds}s` } : { seconds });
  }
  return marks;
}

/**
 * The time a drop at `clientX` lands on: `lanesLeft` is the left edge of the visible lanes (it
 * stays put while they scroll) and `scrollLeft` how far they are scrolled. Never negative.
 */
export function dropStartTime(clientX: number, lanesLeft: number, scrollLeft: number, zoom: number): number {
  if (!(zoom > 0)) return 0;
  return Math.max(0, (clientX - lanesLeft + scrollLeft) / zoom);
}

/** The seconds worth rendering: the visible part of the lanes and a screenful either side. */
export interface TimeWindow {
  start: number;
  end: number;
}

/**
 * The window for a lane scrolled to `scrollLeft` showing `viewportWidth` pixels. It moves in
 * steps, so a scroll within a step gives an equal window and nothing re-renders.
 */
export function visibleWindow(scrollLeft: number, viewportWidth: number, zoom: number): TimeWindow {
  const width = Math.max(viewportWidth, 1);
  const left = Math.max(0, Math.floor((scrollLeft - width) / WINDOW_STEP) * WINDOW_STEP);
  const right = Math.ceil((scrollLeft + 2 * width) / WINDOW_STEP) * WINDOW_STEP;
  const z = zoom > 0 ? zoom : 1;
  return { start: left / z, end: right / z };
}

export function sameWindow(a: TimeWindow, b: TimeWindow): boolean {
  return a.start === b.start && a.end === b.end;
}

/** The clips that show in the window, in the track's order (text tracks may overlap, so every clip is looked at). */
export function clipsInWindow<C extends { startTime: number; duration: number }>(clips: readonly C[], window: TimeWindow): C[] {
  return clips.filter((c) => c.startTime < window.end && c.startTime + c.duration > window.start);
}
