// Opening a project and going home. Leaving the open project first writes every store to disk
// behind the saving overlay; the core does the saving, the overlay's events and the switch.
import { call } from "../bridge";
import { log } from "../bridge/log";

/** The workspace's home button. */
export function returnHome(): Promise<void> {
  return call("story.returnHome", {}).then(
    () => undefined,
    (err) => log.error("[MainLayout] Failed to return home:", err),
  );
}

/** A project card on the home page, or another project in the chapter panel. */
export function openProject(storyId: string): Promise<void> {
  return call("story.openProject", { storyId }).then(
    () => undefined,
    (err) => log.error("[MainLayout] Failed to open project:", err),
  );
}
