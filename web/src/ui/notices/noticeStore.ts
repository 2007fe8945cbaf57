// At most one notice is visible; a new one replaces it. Each closes by itself
// after NOTICE_MS or by its close button.
import { create } from "zustand";

export const NOTICE_MS = 5000;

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

/** Shows a notice, replacing the visible one. */
export function notify({ title, text, variant }: NoticeInput): void {
  const id = nextId++;
  if (timer) clearTimeout(timer);
  timer = setTimeout(() => useNoticeStore.getState().dismiss(id), NOTICE_MS);
  useNoticeStore.setState({
    current: { id, title, text: text || undefined, variant: variant === "destructive" ? "destructive" : "default" },
  });
}
