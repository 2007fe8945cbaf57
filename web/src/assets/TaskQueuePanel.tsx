import { memo, useEffect, useMemo, useState } from "react";
import { CheckCircle2, ListTodo, Loader2, X, XCircle } from "lucide-react";
import { call, type MethodName, type ParamsOf } from "../bridge";
import { log } from "../bridge/log";
import { Button, cn } from "../ui/primitives";
import { useAssetStorage, type Task } from "./assetMirror";
import { taskKindLabel, taskTimeText } from "./taskTime";
import { useVirtualRows } from "../ui/useVirtualRows";

/** Running times advance once a second. */
export const QUEUE_REDRAW_MS = 1000;
const ROW_HEIGHT = 116;

const noTasks: Task[] = [];

function act<M extends MethodName>(method: M, params: ParamsOf<M>): void {
  call(method, params).catch((err) => log.error(`[TaskQueue] ${method} failed:`, err));
}

function StatusMark({ status }: { status: Task["status"] }) {
  if (status === "completed") return <CheckCircle2 className="h-4 w-4 shrink-0 text-green-500" aria-label="已完成" />;
  if (status === "error") return <XCircle className="h-4 w-4 shrink-0 text-red-500" aria-label="失败" />;
  return <Loader2 className="h-4 w-4 shrink-0 animate-spin text-blue-400" aria-label="进行中" />;
}

const TaskEntry = memo(function TaskEntry({ task, now }: { task: Task; now: number }) {
  const processing = task.status === "processing";
  return (
    <div className="flex h-full flex-col gap-1 rounded-md border border-border bg-card p-2 text-card-foreground" data-testid="task-entry">
      <div className="flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate text-sm font-medium" title={task.assetName}>
          {task.assetName}
        </span>
        <StatusMark status={task.status} />
      </div>
      <div className="truncate text-xs text-muted-foreground">
        {taskKindLabel(task.type)} - {task.currentStep || "准备中..."}
      </div>
      {processing && (
        <div className="h-1 w-full overflow-hidden rounded bg-secondary" role="progressbar" aria-valuenow={task.progress ?? 0}>
          <div className="h-full bg-blue-500 transition-all" style={{ width: `${Math.min(100, Math.max(0, task.progress ?? 0))}%` }} />
        </div>
      )}
      {task.status === "error" && task.error && (
        <div className="line-clamp-2 rounded border border-red-900 bg-red-950/60 px-1.5 py-0.5 text-[11px] text-red-300" title={task.error}>
          {task.error}
        </div>
      )}
      <div className="mt-auto flex items-center justify-between text-[11px] text-muted-foreground">
        <span data-testid="task-time">{taskTimeText(task, now)}</span>
        <button
          type="button"
          title={processing ? "取消任务" : "关闭"}
          aria-label={processing ? "取消任务" : "关闭"}
          onClick={() => act("assets.removeTask", { taskId: task.id })}
          className="rounded p-0.5 hover:bg-accent hover:text-foreground"
        >
          <X className="h-3.5 w-3.5" />
        </button>
      </div>
    </div>
  );
});

/** The "队列" page of the left rail: every task, newest first. */
export function TaskQueuePanel() {
  const tasks = useAssetStorage((s) => s?.tasks ?? noTasks);
  const sorted = useMemo(() => [...tasks].sort((a, b) => (b.startTime ?? 0) - (a.startTime ?? 0)), [tasks]);
  const processing = tasks.filter((t) => t.status === "processing").length;
  const [now, setNow] = useState(() => Date.now());
  const list = useVirtualRows({ count: sorted.length, rowHeight: ROW_HEIGHT });

  useEffect(() => {
    if (tasks.length === 0) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), QUEUE_REDRAW_MS);
    return () => clearInterval(timer);
  }, [tasks.length]);

  if (tasks.length === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 p-4 text-center" data-testid="task-queue">
        <ListTodo className="h-8 w-8 text-muted-foreground/50" />
        <div className="text-sm text-muted-foreground">暂无任务</div>
        <div className="text-xs text-muted-foreground/70">生成的任务将显示在这里</div>
      </div>
    );
  }

  return (
    <div className="flex h-full flex-col" data-testid="task-queue">
      <div className="flex items-center gap-2 border-b border-border px-3 py-2">
        <Loader2 className={cn("h-4 w-4 text-muted-foreground", processing > 0 && "animate-spin")} />
        <span className="flex-1 text-sm font-semibold">任务队列 ({processing})</span>
        <Button variant="ghost" size="sm" onClick={() => act("assets.clearCompletedTasks", {})}>
          清除已完成
        </Button>
      </div>
      <div ref={list.ref} className="relative min-h-0 flex-1 overflow-y-auto p-2">
        <div style={{ height: list.totalHeight, position: "relative" }}>
          {list.rows.map(({ index, start }) => (
            <div
              key={sorted[index].id}
              className="absolute inset-x-0 pb-2"
              style={{ top: start, height: ROW_HEIGHT }}
            >
              <TaskEntry task={sorted[index]} now={now} />
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
