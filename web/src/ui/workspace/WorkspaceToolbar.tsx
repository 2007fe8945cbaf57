import { PanelLeft, PanelRight } from "lucide-react";
import { Button, cn } from "../primitives";
import type { WorkspaceLayout } from "../../project/settingsMirror";
import { setLayout } from "./layout";
import { requestTab, TABS } from "./tabs";

export interface WorkspaceToolbarProps {
  activeTab: string | undefined;
  isGenerating: () => boolean;
  layout: WorkspaceLayout;
}

export function WorkspaceToolbar({ activeTab, isGenerating, layout }: WorkspaceToolbarProps) {
  const leftRailShown = !layout.leftRailCollapsed;
  const detailShown = !layout.detailCollapsed;

  return (
    <div className="@container flex h-10 shrink-0 items-center gap-2 border-b border-border px-2" data-testid="workspace-toolbar">
      <Button
        variant="ghost"
        size="icon"
        className="h-8 w-8"
        aria-label="切换左侧栏"
        aria-pressed={leftRailShown}
        data-testid="toggle-left-rail"
        onClick={() => void setLayout({ leftRailCollapsed: leftRailShown })}
      >
        <PanelLeft />
      </Button>
      <div role="tablist" className="flex items-center gap-1 rounded-md bg-secondary p-0.5">
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={activeTab === t.id}
            title={t.hint}
            data-testid={`tab-${t.id}`}
            onClick={() => requestTab(t.id, isGenerating())}
            className={cn(
              "flex items-center gap-1.5 rounded px-3 py-1 text-sm whitespace-nowrap transition-colors",
              activeTab === t.id ? "bg-background text-foreground shadow" : "text-muted-foreground hover:text-foreground",
            )}
          >
            {t.label}
            {/* The hint stays in the tooltip when the toolbar is too narrow to show it. */}
            <span className="text-[10px] text-muted-foreground @max-[400px]:hidden">{t.hint}</span>
          </button>
        ))}
      </div>
      <div className="flex-1" />
      <Button
        variant="ghost"
        size="icon"
        className="h-8 w-8"
        aria-label="切换详情栏"
        aria-pressed={detailShown}
        data-testid="toggle-detail"
        onClick={() => void setLayout({ detailCollapsed: detailShown })}
      >
        <PanelRight />
      </Button>
    </div>
  );
}
