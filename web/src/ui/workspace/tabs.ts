// The three screen tabs and the rule for switching between them. The active tab
// lives in the settings store, so it survives restarts.
import { call } from "../../bridge";
import { log } from "../../bridge/log";
import { notify } from "../notices/noticeStore";

export type TabId = "story" | "storyboard" | "preview";

export const TABS: { id: TabId; label: string; hint: string }[] = [
  { id: "story", label: "故事", hint: "Alt+1" },
  { id: "storyboard", label: "分镜", hint: "Alt+2" },
  { id: "preview", label: "预览", hint: "Alt+3" },
];

/**
 * Selects `tab` unless a storyboard is being generated; returns whether the
 * switch was made.
 */
export function requestTab(tab: TabId, isGenerating: boolean): boolean {
  if (isGenerating) {
    notify({ title: "操作受限", text: "分镜生成中，请勿切换界面", variant: "destructive" });
    return false;
  }
  call("settings.setActiveTab", { activeTab: tab }).catch((err) =>
    log.error("[MainLayout] Failed to switch tab:", err),
  );
  return true;
}

type KeyInfo = Pick<KeyboardEvent, "altKey" | "ctrlKey" | "metaKey" | "shiftKey" | "key" | "code">;

/** The tab Alt+1/2/3 names, or null for any other key. */
export function tabForKey(e: KeyInfo): TabId | null {
  if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return null;
  // `code` keeps working where Alt changes the produced character.
  const digit = /^Digit[1-3]$/.test(e.code) ? e.code.slice(5) : /^[1-3]$/.test(e.key) ? e.key : null;
  return digit ? TABS[Number(digit) - 1].id : null;
}

/** keydown handler for the tab keys; the key press is taken whether or not the switch is allowed. */
export function handleTabKey(e: KeyboardEvent, isGenerating: () => boolean): void {
  const tab = tabForKey(e);
  if (!tab) return;
  e.preventDefault();
  e.stopPropagation();
  requestTab(tab, isGenerating());
}
