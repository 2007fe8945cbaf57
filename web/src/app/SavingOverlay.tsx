// Covers the window while data is being saved ("app-saving-start" until
// "app-saving-end"). If the save before closing fails ("app-saving-failed"), the
// user chooses between trying again and closing anyway, so nothing is lost silently.
import { useEffect, useRef, useState } from "react";
import { AlertTriangle, Loader2 } from "lucide-react";
import { call, onAppEvent } from "../bridge";
import { log } from "../bridge/log";

type Phase = { kind: "hidden" } | { kind: "saving"; message: string } | { kind: "failed"; message: string };

function messageOf(detail: unknown): string | undefined {
  const m = (detail as { message?: unknown } | null | undefined)?.message;
  return typeof m === "string" && m !== "" ? m : undefined;
}

export function SavingOverlay() {
  const [phase, setPhase] = useState<Phase>({ kind: "hidden" });
  const [busy, setBusy] = useState(false);
  const layer = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const offs = [
      onAppEvent("app-saving-start", (d) => {
        setBusy(false);
        setPhase({ kind: "saving", message: messageOf(d) ?? "正在保存数据..." });
      }),
      onAppEvent("app-saving-end", () => {
        setBusy(false);
        setPhase({ kind: "hidden" });
      }),
      onAppEvent("app-saving-failed", (d) => {
        setBusy(false);
        setPhase({ kind: "failed", message: messageOf(d) ?? "保存失败" });
      }),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  const open = phase.kind !== "hidden";

  // The layer takes pointer input by covering everything; keys are stopped here
  // so a field focused underneath cannot be typed into.
  useEffect(() => {
    if (!open) return;
    (document.activeElement as HTMLElement | null)?.blur?.();
    layer.current?.focus();
    const block = (e: KeyboardEvent) => {
      if (layer.current?.contains(e.target as Node)) return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", block, true);
    return () => window.removeEventListener("keydown", block, true);
  }, [open]);

  if (!open) return null;

  const act = (method: "window.retryClose" | "window.forceClose", failure: string) => {
    setBusy(true);
    call(method, {}).then(
      () => setBusy(false),
      (err) => {
        log.warn(failure, err);
        setBusy(false);
      },
    );
  };

  return (
    <div
      ref={layer}
      tabIndex={-1}
      data-testid="saving-overlay"
      data-phase={phase.kind}
      role="alertdialog"
      aria-modal="true"
      className="fixed inset-0 z-[150] flex items-center justify-center bg-black/60 backdrop-blur-sm outline-none"
    >
      <div className="flex w-[360px] flex-col items-center gap-4 rounded-lg border border-border bg-card p-6 text-card-foreground shadow-2xl">
        {phase.kind === "saving" ? (
          <>
            <Loader2 className="h-10 w-10 animate-spin text-primary" />
            <div className="text-lg font-semibold">请稍候</div>
            <div className="text-center text-sm text-muted-foreground">{phase.message}</div>
            <div className="h-1.5 w-full overflow-hidden rounded-full bg-secondary">
              <div className="tavrin-indeterminate h-full w-1/3 rounded-full bg-primary" />
            </div>
          </>
        ) : (
          <>
            <AlertTriangle className="h-10 w-10 text-destructive-foreground" />
            <div className="text-lg font-semibold">保存失败</div>
            <div className="text-center text-sm break-all text-muted-foreground">{phase.message}</div>
            <div className="flex w-full gap-2">
              <button
                type="button"
                disabled={busy}
                onClick={() => act("window.retryClose", "Retry close failed")}
                className="flex-1 rounded-md bg-primary px-4 py-2 text-sm font-medium text-primary-foreground hover:opacity-90 disabled:opacity-50"
              >
                重试
              </button>
              <button
                type="button"
                disabled={busy}
                onClick={() => act("window.forceClose", "Force close failed")}
                className="flex-1 rounded-md bg-destructive px-4 py-2 text-sm font-medium text-destructive-foreground hover:opacity-90 disabled:opacity-50"
              >
                仍然关闭
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
