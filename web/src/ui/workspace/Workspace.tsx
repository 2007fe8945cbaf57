import { useEffect } from "react";
import { getMirror, useStoreMirror } from "../../bridge";
import { ProjectSettingsDialog } from "../../project/ProjectSettingsDialog";
import { SettingsDialog } from "../../project/SettingsDialog";
import { useSettings } from "../../project/settingsMirror";
import { useCurrentStoryId, useStory } from "../../project/storyMirror";
import { handleDevConsoleKey } from "./devConsole";
import { STORYBOARD_STORE } from "../../pipeline/storyboardMirror";
import { useLayoutLimits, useWorkspaceLayout } from "./layout";
import { resetPanelState, setOpenDialog, usePanelState, type WorkspaceDialog } from "./panelState";
import { DetailPanel, LeftRailPanel, TimelinePanel } from "./ResizablePanels";
import { ScreenArea } from "./ScreenArea";
import { handleTabKey } from "./tabs";
import { WorkspaceHeader } from "./WorkspaceHeader";
import { WorkspaceToolbar } from "./WorkspaceToolbar";

const dialogChange = (which: WorkspaceDialog) => (open: boolean) => setOpenDialog(open ? which : null);

function storyboardGenerating(): boolean {
  return getMirror(STORYBOARD_STORE).getState().state?.isGenerating === true;
}

/** The project workspace, shown while a project is open. */
export function Workspace() {
  const storyId = useCurrentStoryId();
  const story = useStory(storyId);
  const activeTab = useSettings((s) => s?.activeTab);
  const layout = useWorkspaceLayout();
  const limits = useLayoutLimits();
  const openDialog = usePanelState((s) => s.openDialog);
  // Subscribes early so the answer is there when a tab key is pressed.
  useStoreMirror(STORYBOARD_STORE, (s) => s?.isGenerating === true);

  // The core maximizes the window when a project opens from the home page.
  useEffect(() => {
    resetPanelState();
    // Also on leaving, so the next opening never shows a frame of the old panels.
    return resetPanelState;
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      handleDevConsoleKey(e);
      handleTabKey(e, storyboardGenerating);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div className="flex h-full flex-col" data-testid="workspace">
      <WorkspaceHeader story={story} />
      {/* The panels wait for the settings, so they open as the user left them, without a jump. */}
      {layout && (
        <div className="flex min-h-0 flex-1">
          {!layout.leftRailCollapsed && <LeftRailPanel stored={layout.leftRailWidth} limits={limits?.leftRailWidth} />}
          <main className="flex min-w-0 flex-1 flex-col">
            <WorkspaceToolbar activeTab={activeTab} isGenerating={storyboardGenerating} layout={layout} />
            <ScreenArea activeTab={activeTab} />
            <TimelinePanel stored={layout.timelineHeight} limits={limits?.timelineHeight} collapsed={layout.timelineCollapsed} />
          </main>
          {!layout.detailCollapsed && (
            <DetailPanel stored={layout.detailWidth} limits={limits?.detailWidth} activeTab={activeTab} />
          )}
        </div>
      )}
      {storyId && (
        <ProjectSettingsDialog
          open={openDialog === "projectSettings"}
          onOpenChange={dialogChange("projectSettings")}
          storyId={storyId}
        />
      )}
      <SettingsDialog open={openDialog === "settings"} onOpenChange={dialogChange("settings")} />
    </div>
  );
}
