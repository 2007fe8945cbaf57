// Dragging items of a list to a new place with the pointer. A drag starts only once the pointer
// has moved a few pixels, so clicks stay clicks; the item under the pointer is the target.
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";

export const DRAG_THRESHOLD_PX = 8;

export interface PointerDrag {
  from: number;
  over: number;
}

/** The index of the item of list `listId` at a point, read from its data-reorder-index. */
function indexAt(listId: string, x: number, y: number): number | null {
  const hit = typeof document.elementFromPoint === "function" ? document.elementFromPoint(x, y) : null;
  const item = hit?.closest<HTMLElement>(`[data-reorder-list="${listId}"] [data-reorder-index]`);
  const value = item?.dataset.reorderIndex;
  return value === undefined ? null : Number(value);
}

export function usePointerReorder(listId: string, onReorder: (from: number, to: number) => void) {
  const [drag, setDrag] = useState<PointerDrag | null>(null);
  const reorder = useRef(onReorder);
  reorder.current = onReorder;
  const cleanup = useRef<(() => void) | null>(null);
  // Set by a finished drag, so the click that follows the release is not taken as a click.
  const dragged = useRef(false);

  useEffect(() => () => cleanup.current?.(), []);

  const start = useCallback(
    (index: number, e: ReactPointerEvent) => {
      if (e.button !== 0) return;
      cleanup.current?.();
      const x0 = e.clientX;
      const y0 = e.clientY;
      let active = false;
      let over = index;
      dragged.current = false;

      const move = (ev: PointerEvent) => {
        if (!active && Math.hypot(ev.clientX - x0, ev.clientY - y0) < DRAG_THRESHOLD_PX) return;
        active = true;
        ev.preventDefault();
        over = indexAt(listId, ev.clientX, ev.clientY) ?? over;
        setDrag({ from: index, over });
      };
      const end = (commit: boolean) => {
        cleanup.current?.();
        setDrag(null);
        if (!active) return;
        dragged.current = true;
        if (commit && over !== index) reorder.current(index, over);
      };
      const up = () => end(true);
      const cancel = () => end(false);
      const key = (ev: KeyboardEvent) => ev.key === "Escape" && end(false);
      window.addEventListener("pointermove", move);
      window.addEventListener("pointerup", up);
      window.addEventListener("pointercancel", cancel);
      window.addEventListener("keydown", key);
      cleanup.current = () => {
        window.removeEventListener("pointermove", move);
        window.removeEventListener("pointerup", up);
        window.removeEventListener("pointercancel", cancel);
        window.removeEventListener("keydown", key);
        cleanup.current = null;
      };
    },
    [listId],
  );

  /** True once for the click that ends a drag. */
  const consumeDragClick = useCallback(() => {
    const was = dragged.current;
    dragged.current = false;
    return was;
  }, []);

  return { drag, start, consumeDragClick };
}
