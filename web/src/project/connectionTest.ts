// "测试连接": the core asks the endpoint in the way that fits its kind and answers the notice
// that says how it went; this shows it.
import { call } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import type { ApiConfigDraft } from "./apiConfigForm";

export async function testConnection(config: ApiConfigDraft): Promise<void> {
  try {
    const { title, text, variant } = await call("settings.testConnection", { config });
    notify({ title, text, variant });
  } catch (err) {
    // The bridge itself failed (the core answers every unreachable server with a notice).
    log.error("Connection failed", err);
    const message = err instanceof Error ? err.message : typeof err === "string" ? err : "";
    notify({ title: "连接失败", text: message || "无法连接到服务器", variant: "destructive" });
  }
}
