import { useEffect } from "react";
import { X } from "lucide-react";
import { setNoticeSink } from "../../bridge";
import { notify, useNoticeStore } from "./noticeStore";

/** The corner where notices appear; also receives the core's `notice` messages. */
export function NoticeArea() {
  const current = useNoticeStore((s) => s.current);
  const dismiss = useNoticeStore((s) => s.dismiss);

  useEffect(() => {
    setNoticeSink(notify);
    return () => setNoticeSink(null);
  }, []);

  if (!current) return null;
  const destructive = current.variant === "destructive";
  return (
    <div className="pointer-events-none fixed right-4 bottom-4 z-[200] flex w-[360px] max-w-[calc(100vw-2rem)] flex-col">
      <div
        key={current.id}
        data-testid="notice"
        data-variant={current.variant}
        role={destructive ? "alert" : "status"}
        className={
          "pointer-events-auto relative rounded-md border p-4 pr-8 shadow-lg " +
          (destructive
            ? "border-destructive bg-destructive text-destructive-foreground"
            : "border-border bg-background text-foreground")
        }
      >
        {/* Long words (addresses, a model's raw answer) wrap; a long text scrolls inside a
            bounded box instead of running past the window. */}
        <div className="text-sm font-semibold [overflow-wrap:anywhere]">{current.title}</div>
        {current.text && (
          <div
            data-testid="notice-text"
            className="mt-1 max-h-40 overflow-y-auto text-sm whitespace-pre-line opacity-90 [overflow-wrap:anywhere]"
          >
            {current.text}
          </div>
        )}
        <button
          type="button"
          aria-label="关闭"
          onClick={() => dismiss(current.id)}
          className="absolute top-2 right-2 rounded-md p-1 opacity-70 hover:opacity-100 focus:ring-2 focus:ring-ring focus:outline-none"
        >
          <X className="h-4 w-4" />
        </button>
      </div>
    </div>
  );
}
