// "测试连接": one GET to the server (the core picks the address) and a notice saying how it went.
import { call } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import type { ApiConfigDraft } from "./apiConfigForm";

interface TestAnswer {
  status: number;
  url: string;
}

export async function testConnection(config: ApiConfigDraft): Promise<void> {
  if (!config.baseUrl) {
    notify({ title: "请输入 Base URL", variant: "destructive" });
    return;
  }
  try {
    const { status } = await call<TestAnswer>("settings.testConnection", { config });
    if (status >= 200 && status < 300) {
      notify({ title: "连接成功", text: "成功连接到服务器" });
      return;
    }
    if (status === 401 || status === 403) {
      notify({ title: "连接成功但认证失败", text: "服务器可访问，但 API Key 可能无效", variant: "destructive" });
      return;
    }
    throw new Error(`服务器返回状态码: ${status}`);
  } catch (err) {
    log.error("Connection failed", err);
    const message = err instanceof Error ? err.message : typeof err === "string" ? err : "";
    notify({ title: "连接失败", text: message || "无法连接到服务器", variant: "destructive" });
  }
}
