// Lists and grids that can grow (projects, shots, resources, tasks) render only the rows near
// the visible part of their scrolling box. Rows of one list share one height, which may depend
// on the list's width (cards that reflow), so nothing is measured row by row.
import { useCallback, useLayoutEffect, useState, type RefObject } from "react";
import { observeElementRect, useVirtualizer, type Rect, type Virtualizer } from "@tanstack/react-virtual";

// Before the box has been laid out (and in tests without layout) a screenful is assumed.
export const UNMEASURED_VIEWPORT = 800;

export interface VirtualRowsOptions {
  /** Items in the list; a grid lays them out `columns` to a row. */
  count: number;
  /** The height of a row, gap included; a function of the list's inner width when rows reflow. */
  rowHeight: number | ((width: number) => number);
  /** Items per row (1 for a list); a function of the list's inner width when that changes it. */
  columns?: number | ((width: number) => number);
  /** Rows rendered beyond each edge of the visible band. */
  overscan?: number;
  /** The scrolling element, when the list scrolls with the page around it rather than in its own box. */
  scroller?: RefObject<HTMLElement | null>;
}

export interface VirtualRow {
  /** The row's place; its items are `index * columns` up to the next row's first. */
  index: number;
  /** Offset from the list's top edge, in px. */
  start: number;
}

export interface VirtualRows<E extends HTMLElement> {
  /** Put on the list's box: the scrolling box itself, or the list inside `scroller`. */
  ref: (el: E | null) => void;
  rows: VirtualRow[];
  /** Height of all rows, rendered or not. */
  totalHeight: number;
  rowHeight: number;
  columns: number;
  /** The list box's inner width; 0 until measured. */
  width: number;
  scrollToIndex: (index: number, how?: { align?: "center" | "nearest"; smooth?: boolean }) => void;
}

export interface CardFit {
  columns: number;
  cardWidth: number;
}

/** As many cards of at least `minWidth` as fit in `width` with `gap` between them (within `min`..`max`), and their width. */
export function fitCards(width: number, { minWidth, gap, min = 1, max }: { minWidth: number; gap: number; min?: number; max: number }): CardFit {
  const columns = Math.max(min, Math.min(max, Math.floor((width + gap) / (minWidth + gap))));
  return { columns, cardWidth: (width - gap * (columns - 1)) / columns };
}

const valueAt = (v: number | ((width: number) => number), width: number) => (typeof v === "function" ? v(width) : v);

function observeRectOrScreenful(instance: Virtualizer<HTMLElement, Element>, cb: (rect: Rect) => void) {
  return observeElementRect(instance, (rect) => cb(rect.height > 0 ? rect : { ...rect, height: UNMEASURED_VIEWPORT }));
}

/** Where `list` starts inside the scrolled content of `scroller`. */
function offsetWithin(list: HTMLElement, scroller: HTMLElement): number {
  return Math.round(list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop);
}

export function useVirtualRows<E extends HTMLElement = HTMLDivElement>({
  count,
  rowHeight: rowHeightFor,
  columns: columnsFor = 1,
  overscan = 3,
  scroller,
}: VirtualRowsOptions): VirtualRows<E> {
  const [box, setBox] = useState<E | null>(null);
  const [width, setWidth] = useState(0);
  const [scrollMargin, setScrollMargin] = useState(0);

  const columns = Math.max(1, Math.floor(valueAt(columnsFor, width)));
  const rowHeight = valueAt(rowHeightFor, width);
  const rowCount = Math.ceil(Math.max(0, count) / columns);
  const scrollElement = () => (scroller ? scroller.current : box);

  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count: rowCount,
    getScrollElement: scrollElement,
    estimateSize: () => rowHeight,
    overscan,
    scrollMargin,
    initialOffset: () => scrollElement()?.scrollTop ?? 0,
    initialRect: { width: 0, height: UNMEASURED_VIEWPORT },
    observeElementRect: observeRectOrScreenful,
  });

  // Every row has the height the width gives; a new height replaces the estimate of every row.
  useLayoutEffect(() => virtualizer.measure(), [virtualizer, rowHeight]);

  useLayoutEffect(() => {
    if (!box) return;
    const outer = scroller?.current ?? null;
    const measure = () => {
      setWidth(box.clientWidth);
      if (outer) setScrollMargin(offsetWithin(box, outer));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    if (outer) observer.observe(outer);
    return () => observer.disconnect();
  }, [box, scroller]);

  const scrollToIndex = useCallback<VirtualRows<E>["scrollToIndex"]>(
    (index, { align = "center", smooth = false } = {}) =>
      virtualizer.scrollToIndex(Math.floor(index / columns), {
        align: align === "nearest" ? "auto" : "center",
        behavior: smooth ? "smooth" : "auto",
      }),
    [virtualizer, columns],
  );

  const rows = virtualizer.getVirtualItems().map((item) => ({ index: item.index, start: item.start - scrollMargin }));
  return { ref: setBox, rows, totalHeight: virtualizer.getTotalSize(), rowHeight, columns, width, scrollToIndex };
}
