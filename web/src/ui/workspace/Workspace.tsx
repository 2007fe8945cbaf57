import { useEffect } from "react";
import { call, getMirror, useStoreMirror } from "../../bridge";
import { log } from "../../bridge/log";
import { ProjectSettingsDialog } from "../../project/ProjectSettingsDialog";
import { SettingsDialog } from "../../project/SettingsDialog";
import { useSettings } from "../../project/settingsMirror";
import { useCurrentStoryId, useStory } from "../../project/storyMirror";
import { DetailArea } from "./DetailArea";
import { handleDevConsoleKey } from "./devConsole";
import { LeftRail } from "./LeftRail";
import { resetPanelState, setOpenDialog, usePanelState, type WorkspaceDialog } from "./panelState";
import { ScreenArea, TimelinePanelArea } from "./ScreenArea";
import { handleTabKey } from "./tabs";
import { WorkspaceHeader } from "./WorkspaceHeader";
import { WorkspaceToolbar } from "./WorkspaceToolbar";

const STORYBOARD_STORE = "storyboard-storage";

interface StoryboardGenerating {
  isGenerating?: boolean;
}

const dialogChange = (which: WorkspaceDialog) => (open: boolean) => setOpenDialog(open ? which : null);

function storyboardGenerating(): boolean {
  return getMirror<StoryboardGenerating>(STORYBOARD_STORE).getState().state?.isGenerating === true;
}

/** The project workspace, shown while a project is open. */
export function Workspace() {
  const storyId = useCurrentStoryId();
  const story = useStory(storyId);
  const activeTab = useSettings((s) => s?.activeTab);
  const leftRailShown = usePanelState((s) => s.leftRailShown);
  const detailShown = usePanelState((s) => s.detailShown);
  const openDialog = usePanelState((s) => s.openDialog);
  // Subscribes early so the answer is there when a tab key is pressed.
  useStoreMirror<StoryboardGenerating, boolean>(STORYBOARD_STORE, (s) => s?.isGenerating === true);

  useEffect(() => {
    resetPanelState();
    call("window.maximize", {}).catch((err) => log.error("Failed to set window state:", err));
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
      <div className="flex min-h-0 flex-1">
        {leftRailShown && <LeftRail />}
        <main className="flex min-w-0 flex-1 flex-col">
          <WorkspaceToolbar activeTab={activeTab} isGenerating={storyboardGenerating} />
          <ScreenArea activeTab={activeTab} />
          <TimelinePanelArea />
        </main>
        {detailShown && <DetailArea activeTab={activeTab} />}
      </div>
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
