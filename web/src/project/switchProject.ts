// Leaving the open project (for the home page or another project) first writes
// every store to disk behind the saving overlay.
import { call, dispatchAppEvent } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";

async function saveThenOpen(message: string, storyId: string | null): Promise<void> {
  dispatchAppEvent("app-saving-start", { message });
  try {
    await call("app.saveAllImmediately", {});
  } catch (err) {
    // Staying put keeps the user next to the unsaved work.
    log.error("[MainLayout] Failed to save before leaving the project:", err);
    notify({ title: "保存失败", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
    return;
  } finally {
    dispatchAppEvent("app-saving-end");
  }
  await call("story.setCurrentStory", { storyId }).catch((err) =>
    log.error("[MainLayout] Failed to open project:", err),
  );
}

/** The workspace's home button. */
export function returnHome(): Promise<void> {
  return saveThenOpen("正在保存并返回主页...", null);
}

/** A click on another project in the chapter panel. */
export function switchToProject(storyId: string): Promise<void> {
  return saveThenOpen("正在切换项目...", storyId);
}
