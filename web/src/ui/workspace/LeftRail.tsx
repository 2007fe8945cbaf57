import type { ComponentType } from "react";
import { BookOpen, FolderOpen, ListTodo, Users } from "lucide-react";
import { useAssetStorage, type AssetStorage } from "../../assets/assetMirror";
import { AssetPanel } from "../../assets/library/AssetPanel";
import { ResourcePanel } from "../../assets/ResourcePanel";
import { TaskQueuePanel } from "../../assets/TaskQueuePanel";
import { GpuGauges } from "../../monitor/GpuGauges";
import { ChapterPanel } from "../../project/ChapterPanel";
import { cn } from "../primitives";
import { showLeftPage, usePanelState, type LeftPage } from "./panelState";

interface RailButton {
  label: string;
  tooltip: string;
  icon: ComponentType<{ className?: string }>;
  page: LeftPage;
}

// "插件" (the plugin market) joins the rail before "队列" once its screen exists: a button that
// shows nothing reads as broken.
const BUTTONS: RailButton[] = [
  { label: "章节", tooltip: "章节管理", icon: BookOpen, page: "chapters" },
  { label: "素材", tooltip: "角色/场景库", icon: Users, page: "assets" },
  { label: "资源", tooltip: "资源库", icon: FolderOpen, page: "resources" },
  { label: "队列", tooltip: "任务队列", icon: ListTodo, page: "queue" },
];

function countProcessing(state: AssetStorage | undefined): number {
  const tasks = state?.tasks;
  return Array.isArray(tasks) ? tasks.filter((t) => t?.status === "processing").length : 0;
}

function QueueBadge() {
  const processing = useAssetStorage(countProcessing);
  if (processing === 0) return null;
  return (
    <span
      data-testid="queue-badge"
      className="absolute -top-1 -right-1 flex h-4 min-w-4 animate-pulse items-center justify-center rounded-full bg-red-600 px-1 text-[10px] leading-none font-semibold text-white"
    >
      {processing}
    </span>
  );
}

function PagePlaceholder() {
  return <div className="h-full" data-testid="left-page-placeholder" />;
}

function LeftPageContent({ page }: { page: LeftPage }) {
  if (page === "chapters") return <ChapterPanel />;
  if (page === "assets") return <AssetPanel />;
  if (page === "resources") return <ResourcePanel />;
  if (page === "queue") return <TaskQueuePanel />;
  return <PagePlaceholder />;
}

export function LeftRail({ width }: { width: number }) {
  const page = usePanelState((s) => s.leftPage);

  return (
    <aside
      className="flex max-w-[32vw] shrink-0 border-r border-border bg-background"
      style={{ width }}
      data-testid="left-rail"
    >
      <nav className="flex w-16 shrink-0 flex-col items-center gap-1 border-r border-border py-2">
        {BUTTONS.map((b) => {
          const selected = b.page === page;
          const Icon = b.icon;
          return (
            <button
              key={b.label}
              type="button"
              title={b.tooltip}
              aria-pressed={selected}
              data-testid={`rail-${b.page}`}
              onClick={() => showLeftPage(b.page)}
              className={cn(
                "relative flex w-14 flex-col items-center gap-1 rounded-md py-2 text-[11px] transition-colors",
                selected ? "bg-accent text-foreground" : "text-muted-foreground hover:bg-accent/60 hover:text-foreground",
              )}
            >
              <Icon className="h-5 w-5" />
              {b.label}
              {b.page === "queue" && <QueueBadge />}
            </button>
          );
        })}
        {/* Graphics-memory gauges go at the bottom of the column. */}
        <div className="mt-auto w-full" data-testid="gpu-gauges">
          <GpuGauges />
        </div>
      </nav>
      <div className="min-w-0 flex-1 overflow-hidden">
        <LeftPageContent page={page} />
      </div>
    </aside>
  );
}
