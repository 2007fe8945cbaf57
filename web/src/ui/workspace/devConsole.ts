// Ctrl+Shift+Alt+D asks for the developer password; the core checks it, so the
// password never lives in the interface.
import { call } from "../../bridge";
import { log } from "../../bridge/log";
import { notify } from "../notices/noticeStore";

export const PROMPT_DELAY_MS = 100;

const cannotEnable = { title: "错误", text: "无法启用开发者工具", variant: "destructive" } as const;

export function isDevConsoleKey(e: Pick<KeyboardEvent, "ctrlKey" | "shiftKey" | "altKey" | "key" | "code">): boolean {
  return e.ctrlKey && e.shiftKey && e.altKey && (e.key === "d" || e.key === "D" || e.code === "KeyD");
}

/** Checks `password` with the core and opens the developer tools when it is right. */
export async function enableDevConsole(password: string): Promise<void> {
  let ok: boolean;
  try {
    ok = Boolean((await call("app.checkDeveloperPassword", { password }))?.ok);
  } catch (err) {
    log.error("[MainLayout] Failed to check developer password:", err);
    notify(cannotEnable);
    return;
  }
  if (!ok) {
    notify({ title: "验证失败", text: "密码错误", variant: "destructive" });
    return;
  }
  try {
    await call("native.open_devtools", {});
    notify({ title: "调试模式", text: "开发者工具已启用" });
  } catch (err) {
    log.error("Failed to open devtools:", err);
    notify(cannotEnable);
  }
}

/** keydown handler: after a short pause, the web view's text prompt asks for the password. */
export function handleDevConsoleKey(e: KeyboardEvent): void {
  if (!isDevConsoleKey(e)) return;
  e.preventDefault();
  // The pause lets the key release before the modal prompt takes the focus.
  setTimeout(() => {
    const answer = window.prompt("请输入开发者密码以启用控制台：");
    if (answer === null) return;
    void enableDevConsole(answer);
  }, PROMPT_DELAY_MS);
}
