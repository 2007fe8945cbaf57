// Long lists (shots, resources, tasks) render only the rows in view plus a few either side.
// Rows have one fixed height, so the visible range is plain arithmetic on the scroll offset. A
// list whose rows reflow with the box's width gives the height as a function of that width.
import { useCallback, useEffect, useRef, useState } from "react";

export interface RangeInput {
  scrollTop: number;
  viewportHeight: number;
  rowHeight: number;
  count: number;
  overscan: number;
}

export interface Range {
  start: number;
  /** Exclusive. */
  end: number;
}

// Before the box has been measured (and in tests without layout) a screenful is assumed.
const UNMEASURED_VIEWPORT = 800;

export function visibleRange({ scrollTop, viewportHeight, rowHeight, count, overscan }: RangeInput): Range {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const height = viewportHeight > 0 ? viewportHeight : UNMEASURED_VIEWPORT;
  const top = Math.max(0, scrollTop);
  const first = Math.min(count - 1, Math.floor(top / rowHeight));
  const last = Math.min(count - 1, Math.floor((top + height - 1) / rowHeight));
  return { start: Math.max(0, first - overscan), end: Math.min(count, last + 1 + overscan) };
}

/** The scroll offset that puts row `index` in the middle of the viewport (or as near as it goes). */
export function centredScrollTop(index: number, rowHeight: number, viewportHeight: number, count: number): number {
  const max = Math.max(0, count * rowHeight - viewportHeight);
  const target = index * rowHeight - (viewportHeight - rowHeight) / 2;
  return Math.min(max, Math.max(0, target));
}

/** The smallest scroll change that shows row `index` whole; the current offset when it already shows. */
export function nearestScrollTop(index: number, rowHeight: number, viewportHeight: number, scrollTop: number): number {
  const top = index * rowHeight;
  if (top < scrollTop) return top;
  if (top + rowHeight > scrollTop + viewportHeight) return top + rowHeight - viewportHeight;
  return scrollTop;
}

export interface WindowedList<E extends HTMLElement> {
  /** Put on the scrolling box. */
  ref: (el: E | null) => void;
  start: number;
  end: number;
  totalHeight: number;
  /** The row height in use. */
  rowHeight: number;
  /** The box's inner width; 0 until measured. */
  viewportWidth: number;
  scrollToIndex: (index: number, how?: { align?: "center" | "nearest"; smooth?: boolean }) => void;
}

export function useWindowedList<E extends HTMLElement = HTMLDivElement>(
  count: number,
  rowHeightFor: number | ((viewportWidth: number) => number),
  overscan = 3,
): WindowedList<E> {
  const [box, setBox] = useState<E | null>(null);
  const [view, setView] = useState({ scrollTop: 0, viewportHeight: 0, viewportWidth: 0 });

  useEffect(() => {
    if (!box) return;
    const measure = () =>
      setView((v) =>
        v.scrollTop === box.scrollTop && v.viewportHeight === box.clientHeight && v.viewportWidth === box.clientWidth
          ? v
          : { scrollTop: box.scrollTop, viewportHeight: box.clientHeight, viewportWidth: box.clientWidth },
      );
    measure();
    box.addEventListener("scroll", measure, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(box);
    return () => {
      box.removeEventListener("scroll", measure);
      observer?.disconnect();
    };
  }, [box]);

  const rowHeight = typeof rowHeightFor === "function" ? rowHeightFor(view.viewportWidth) : rowHeightFor;
  const countRef = useRef(count);
  countRef.current = count;

  const scrollToIndex = useCallback<WindowedList<E>["scrollToIndex"]>(
    (index, { align = "center", smooth = false } = {}) => {
      if (!box) return;
      const height = box.clientHeight;
      const top =
        align === "center"
          ? centredScrollTop(index, rowHeight, height, countRef.current)
          : nearestScrollTop(index, rowHeight, height, box.scrollTop);
      if (top === box.scrollTop) return;
      if (typeof box.scrollTo === "function") box.scrollTo({ top, behavior: smooth ? "smooth" : "auto" });
      else box.scrollTop = top;
    },
    [box, rowHeight],
  );

  const { start, end } = visibleRange({ ...view, rowHeight, count, overscan });
  return { ref: setBox, start, end, totalHeight: count * rowHeight, rowHeight, viewportWidth: view.viewportWidth, scrollToIndex };
}
