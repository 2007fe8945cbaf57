import { useState } from "react";
import { Home, Save, Settings, SlidersHorizontal } from "lucide-react";
import { call } from "../../bridge";
import { log } from "../../bridge/log";
import { usePresets } from "../../project/presets";
import { returnHome } from "../../project/switchProject";
import { useSettings } from "../../project/settingsMirror";
import type { Story } from "../../project/storyMirror";
import { OfficialSiteButton } from "../links/OfficialSiteButton";
import { notify } from "../notices/noticeStore";
import { Button } from "../primitives";
import { TitleBar } from "../window/TitleBar";
import { ratioBadge, typeBadge } from "./headerBadges";
import { setOpenDialog } from "./panelState";

async function saveProject(): Promise<void> {
  try {
    await call("app.saveAllImmediately", {});
  } catch (err) {
    log.error("[MainLayout] Failed to save project:", err);
    notify({ title: "保存失败", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
    return;
  }
  log.info("Saving project...");
  notify({ title: "项目已保存", text: "所有更改已保存到本地。" });
}

function Badge({ children }: { children: string }) {
  return (
    <span className="rounded border border-border bg-secondary px-1.5 py-px text-[10px] leading-4 text-muted-foreground">
      {children}
    </span>
  );
}

export function WorkspaceHeader({ story }: { story: Story | undefined }) {
  const lastAutoSaveTime = useSettings((s) => s?.lastAutoSaveTime ?? null);
  const [saving, setSaving] = useState(false);
  const genre = typeBadge(story?.type, usePresets());

  return (
    <TitleBar height={48}>
      <Button variant="ghost" size="icon" title="返回主页" aria-label="返回主页" onClick={() => void returnHome()}>
        <Home />
      </Button>
      <span className="text-muted-foreground">/</span>
      <div className="flex min-w-0 flex-col justify-center" data-testid="workspace-project">
        <div className="truncate text-sm leading-5 font-semibold" data-testid="workspace-project-title">
          {story?.title || "未命名项目"}
        </div>
        <div className="flex gap-1">
          <Badge>{ratioBadge(story?.aspectRatio)}</Badge>
          {genre && <Badge>{genre}</Badge>}
        </div>
      </div>
      <Button variant="ghost" size="sm" title="项目设置" onClick={() => setOpenDialog("projectSettings")}>
        <SlidersHorizontal />
        预设编辑
      </Button>

      {/* Empty: part of the drag region. */}
      <div className="h-full flex-1" />

      {lastAutoSaveTime && (
        <span className="text-xs whitespace-nowrap text-muted-foreground" data-testid="last-auto-save">
          自动保存时间：{lastAutoSaveTime}
        </span>
      )}
      <Button
        variant="ghost"
        size="sm"
        disabled={saving}
        onClick={() => {
          setSaving(true);
          void saveProject().finally(() => setSaving(false));
        }}
      >
        <Save />
        保存项目
      </Button>
      <Button variant="ghost" size="icon" title="系统设置" aria-label="系统设置" onClick={() => setOpenDialog("settings")}>
        <Settings />
      </Button>
      <OfficialSiteButton />
    </TitleBar>
  );
}
