// At most one notice is visible; a new one replaces it. Each closes by itself
// after NOTICE_MS or by its close button.
// Our own small store rather than sonner: notices here never stack or queue (one on screen, the
// newest wins) and a caller can take back the notice it showed. Sonner's toasts pause while
// hovered or while the window is hidden (ours close after 5000 ms), a toast replaced under a
// fixed id during the old one's 200 ms exit is dropped unseen, and with fresh ids the replaced
// one stays in the page until its exit ends.
import { create } from "zustand";
import { log } from "../../bridge/log";

export const NOTICE_MS = 5000;
/** Texts longer than this are also written to the log whole: the notice shows them in a small scrolling box. */
export const LONG_NOTICE_TEXT = 200;

export type NoticeVariant = "default" | "destructive";

export interface NoticeInput {
  title: string;
  text?: string;
  variant?: NoticeVariant;
}

export interface Notice {
  id: number;
  title: string;
  text?: string;
  variant: NoticeVariant;
}

interface NoticeStore {
  current: Notice | null;
  dismiss: (id: number) => void;
}

let nextId = 1;
let timer: ReturnType<typeof setTimeout> | null = null;

export const useNoticeStore = create<NoticeStore>()((set, get) => ({
  current: null,
  dismiss: (id) => {
    if (get().current?.id !== id) return;
    if (timer) clearTimeout(timer);
    timer = null;
    set({ current: null });
  },
}));

/** Shows a notice, replacing the visible one; returns its id for `dismissNotice`. */
export function notify({ title, text, variant }: NoticeInput): number {
  const id = nextId++;
  const shown: Notice = { id, title, text: text || undefined, variant: variant === "destructive" ? "destructive" : "default" };
  if (shown.text && shown.text.length > LONG_NOTICE_TEXT) {
    (shown.variant === "destructive" ? log.warn : log.info)(`[Notice] ${title}: ${shown.text}`);
  }
  if (timer) clearTimeout(timer);
  timer = setTimeout(() => useNoticeStore.getState().dismiss(id), NOTICE_MS);
  useNoticeStore.setState({ current: shown });
  return id;
}

/** Closes the notice `id` if it is still the one on screen (a later notice is left alone). */
export function dismissNotice(id: number | null | undefined): void {
  if (id != null) useNoticeStore.getState().dismiss(id);
}
