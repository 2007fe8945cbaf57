// The timeline's keys: Space plays or pauses, S splits, Delete deletes (after asking),
// Ctrl+Z undoes and Ctrl+Shift+Z redoes. None of them applies while the user types in a
// field, and Space leaves a focused button to its own meaning.

export type TimelineKeyAction = "togglePlayback" | "split" | "delete" | "undo" | "redo";

type KeyInfo = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">;

function isTextField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
  return (el as HTMLElement).isContentEditable === true || el.closest?.('[contenteditable="true"]') != null;
}

function isPressable(el: Element | null): boolean {
  return !!el?.closest?.('button, a[href], [role="button"], [role="menuitem"], [role="menuitemradio"], [role="tab"], [role="checkbox"], [role="switch"], summary');
}

export function timelineKeyAction(e: KeyInfo, focused: Element | null): TimelineKeyAction | null {
  if (e.altKey || isTextField(focused)) return null;
  const mod = e.ctrlKey || e.metaKey;
  const letter = e.code === "KeyZ" || e.key.toLowerCase() === "z" ? "z" : e.code === "KeyS" || e.key.toLowerCase() === "s" ? "s" : null;
  if (mod && letter === "z") return e.shiftKey ? "redo" : "undo";
  if (mod || e.shiftKey) return null;
  if (e.key === " " || e.code === "Space") return isPressable(focused) ? null : "togglePlayback";
  if (letter === "s") return "split";
  if (e.key === "Delete") return "delete";
  return null;
}
