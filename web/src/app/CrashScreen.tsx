import { useCallback, useEffect, useRef, useState } from "react";
import { AlertTriangle } from "lucide-react";
import { call } from "../bridge";
import { notify } from "../ui/notices/noticeStore";
import { restartApp } from "./restart";
import { crashReport, writeCrashLog, type CrashLog } from "./crashLog";

export const CRASH_COUNTDOWN_S = 10;

interface Props {
  error: Error;
  componentStack: string;
  /** Set once the core has written the log under crash_logs. */
  crashLog: CrashLog | null;
  onCrashLog: (c: CrashLog) => void;
}

export function CrashScreen({ error, componentStack, crashLog, onCrashLog }: Props) {
  const [count, setCount] = useState(CRASH_COUNTDOWN_S);
  const [counting, setCounting] = useState(true);
  const [submitting, setSubmitting] = useState(false);
  const countRef = useRef(CRASH_COUNTDOWN_S);
  const restarting = useRef(false);

  const restart = useCallback(() => {
    if (restarting.current) return;
    restarting.current = true;
    void restartApp().finally(() => {
      restarting.current = false;
    });
  }, []);

  useEffect(() => {
    if (!counting) return;
    const t = setInterval(() => {
      const next = countRef.current - 1;
      if (next < 1) {
        clearInterval(t);
        setCounting(false);
        restart();
        return;
      }
      countRef.current = next;
      setCount(next);
    }, 1000);
    return () => clearInterval(t);
  }, [counting, restart]);

  // The log text comes from the core; if writing it failed at the crash, ask again.
  const logText = async (): Promise<string> => {
    if (crashLog) return crashLog.text;
    const c = await writeCrashLog(crashReport(error, componentStack));
    onCrashLog(c);
    return c.text;
  };

  const saveToDesktop = async () => {
    try {
      const { fileName } = await call("app.saveCrashLogToDesktop", { text: await logText() });
      notify({ title: "保存成功", text: `错误日志已保存到桌面: ${fileName}` });
    } catch {
      notify({ title: "保存失败", text: "无法保存到桌面，请检查权限。", variant: "destructive" });
    }
  };

  const submit = async () => {
    setSubmitting(true);
    try {
      await call("app.submitCrashLog", { text: await logText() });
      notify({ title: "日志已提交", text: "感谢您的反馈，错误日志已成功上传。" });
      setTimeout(restart, 1000);
    } catch {
      notify({ title: "提交失败", text: "无法连接到服务器，请检查网络。", variant: "destructive" });
      setSubmitting(false);
    }
  };

  const restartNow = () => {
    setCounting(false);
    restart();
  };

  return (
    <div
      data-testid="crash-screen"
      className="flex h-full w-full items-center justify-center bg-background p-6 text-foreground"
    >
      <div className="flex w-full max-w-xl flex-col items-center gap-4 rounded-lg border border-border bg-card p-8 text-center shadow-2xl">
        <AlertTriangle className="h-14 w-14 text-red-500" />
        <h1 className="text-xl font-semibold">程序遇到严重错误</h1>
        <p className="text-sm text-muted-foreground">
          抱歉，检测到界面崩溃。为了保护您的数据，系统已拦截此错误。
          <br />
          <strong className="font-bold text-foreground">请将错误日志文件发送给软件管理员。</strong>
        </p>
        <pre
          data-testid="crash-details"
          className="max-h-40 w-full overflow-auto rounded-md bg-muted p-3 text-left font-mono text-xs break-all whitespace-pre-wrap"
        >
          {error.message || String(error)}
          {"\n"}
          {componentStack.slice(0, 150)}...
        </pre>
        {crashLog && <p className="text-xs text-muted-foreground">自动备份已保存至本地数据目录</p>}
        <div className="flex w-full flex-wrap justify-center gap-2">
          <button
            type="button"
            onClick={() => void saveToDesktop()}
            className="rounded-md border border-border bg-secondary px-4 py-2 text-sm text-secondary-foreground hover:bg-accent"
          >
            保存错误日志到桌面
          </button>
          <button
            type="button"
            disabled={submitting}
            onClick={() => void submit()}
            className="rounded-md border border-border bg-secondary px-4 py-2 text-sm text-secondary-foreground hover:bg-accent disabled:opacity-50"
          >
            {submitting ? "正在提交..." : "提交错误日志并重启"}
          </button>
          <button
            type="button"
            data-testid="crash-restart"
            onClick={restartNow}
            className="rounded-md bg-primary px-4 py-2 text-sm font-medium text-primary-foreground hover:opacity-90"
          >
            {"立即重启 (" + count + "s)"}
          </button>
        </div>
      </div>
    </div>
  );
}
