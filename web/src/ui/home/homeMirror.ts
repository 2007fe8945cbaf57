// The home page's remembered choices, kept by the core ("home-storage"), which puts them into
// the page at start so the first drawing already shows the chosen view.
import { call, useStoreMirror } from "../../bridge";
import { log } from "../../bridge/log";
import type { ProjectView } from "./ProjectGrid";

export const HOME_STORE = "home-storage";

export function useProjectView(): ProjectView {
  return useStoreMirror(HOME_STORE, (s) => s?.projectView ?? "grid");
}

export function chooseProjectView(projectView: ProjectView): void {
  call("home.setProjectView", { projectView }).catch((err) => log.error("[Home] Failed to change the project view:", err));
}
