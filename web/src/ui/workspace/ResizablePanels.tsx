// The workspace's panels that the user sizes and collapses: the left rail, the detail column and
// the timeline panel, each with a handle on its inner edge.
import { ChevronDown, ChevronUp } from "lucide-react";
import type { SizeLimits, WorkspaceLayout } from "../../project/settingsMirror";
import { Button, ResizeHandle, type PanelEdge } from "../primitives";
import { TimelineView } from "../../timeline/TimelineView";
import { DetailArea } from "./DetailArea";
import { LeftRail } from "./LeftRail";
import { setLayout, usePanelSize, type PanelSize } from "./layout";

interface PanelProps {
  stored: number;
  limits: SizeLimits | undefined;
}

interface HandleProps {
  edge: PanelEdge;
  label: string;
  panel: PanelSize;
  /** What Enter on the handle changes. */
  collapse: Partial<WorkspaceLayout>;
  testId: string;
}

function PanelHandle({ edge, label, panel, collapse, testId }: HandleProps) {
  return (
    <ResizeHandle
      edge={edge}
      label={label}
      size={panel.size}
      min={panel.limits?.min ?? panel.size}
      max={panel.limits?.max ?? panel.size}
      onPreview={panel.preview}
      onCommit={panel.commit}
      onCollapse={() => void setLayout(collapse)}
      data-testid={testId}
    />
  );
}

export function LeftRailPanel({ stored, limits }: PanelProps) {
  const panel = usePanelSize("leftRailWidth", stored, limits);
  return (
    <>
      <LeftRail width={panel.size} />
      <PanelHandle edge="right" label="调整左侧栏宽度" panel={panel} collapse={{ leftRailCollapsed: true }} testId="resize-left-rail" />
    </>
  );
}

export function DetailPanel({ stored, limits, activeTab }: PanelProps & { activeTab: string | undefined }) {
  const panel = usePanelSize("detailWidth", stored, limits);
  return (
    <>
      <PanelHandle edge="left" label="调整详情栏宽度" panel={panel} collapse={{ detailCollapsed: true }} testId="resize-detail" />
      <DetailArea activeTab={activeTab} width={panel.size} />
    </>
  );
}

/** The timeline panel below the screen; collapsed, only its bar with the toggle remains. */
export function TimelinePanel({ stored, limits, collapsed }: PanelProps & { collapsed: boolean }) {
  const panel = usePanelSize("timelineHeight", stored, limits);
  const toggle = collapsed ? "展开时间轴" : "收起时间轴";
  return (
    <section
      // Never more than part of the column, so a tall stored height cannot push the screen away
      // in a short window.
      className="flex max-h-[60%] shrink-0 flex-col border-t border-border bg-background"
      style={collapsed ? undefined : { height: panel.size }}
      aria-label="时间轴"
      data-testid="timeline-panel"
      data-collapsed={collapsed ? "true" : undefined}
    >
      {!collapsed && (
        <PanelHandle edge="top" label="调整时间轴高度" panel={panel} collapse={{ timelineCollapsed: true }} testId="resize-timeline" />
      )}
      <div className="flex h-7 shrink-0 items-center gap-2 px-2 text-xs text-muted-foreground">
        <span>时间轴</span>
        <div className="flex-1" />
        <Button
          variant="ghost"
          size="icon"
          className="h-6 w-6"
          title={toggle}
          aria-label={toggle}
          aria-expanded={!collapsed}
          data-testid="toggle-timeline"
          onClick={() => void setLayout({ timelineCollapsed: !collapsed })}
        >
          {collapsed ? <ChevronUp /> : <ChevronDown />}
        </Button>
      </div>
      {!collapsed && <TimelineView />}
    </section>
  );
}
