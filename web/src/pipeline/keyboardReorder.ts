// Reordering with the keyboard on a focused drag handle: Space or Enter lifts the item, the
// arrow keys (and Home/End) move where it will land, Space or Enter drops it there, Escape puts
// it back.

export interface Lift {
  from: number;
  to: number;
}

export interface KeyOutcome {
  lift: Lift | null;
  /** A drop that changes the order. */
  commit?: { from: number; to: number };
  /** The key was used (the caller prevents its default). */
  handled: boolean;
}

const isDropKey = (key: string) => key === " " || key === "Enter";

export function reorderKey(lift: Lift | null, key: string, index: number, count: number): KeyOutcome {
  if (!lift) return isDropKey(key) ? { lift: { from: index, to: index }, handled: true } : { lift: null, handled: false };
  const move = (to: number): KeyOutcome => ({ lift: { ...lift, to: Math.max(0, Math.min(count - 1, to)) }, handled: true });
  switch (key) {
    case "ArrowUp":
      return move(lift.to - 1);
    case "ArrowDown":
      return move(lift.to + 1);
    case "Home":
      return move(0);
    case "End":
      return move(count - 1);
    case "Escape":
      return { lift: null, handled: true };
    case "Tab":
      return { lift: null, handled: false };
    default:
      if (!isDropKey(key)) return { lift, handled: false };
      return lift.to === lift.from
        ? { lift: null, handled: true }
        : { lift: null, commit: { from: lift.from, to: lift.to }, handled: true };
  }
}
