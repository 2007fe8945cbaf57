// The home page's remembered choices, kept by the core ("home-storage"), which puts them into
// the page at start so the first drawing already shows the chosen view.
import { call, useStoreMirror } from "../../bridge";
import { log } from "../../bridge/log";
import type { ProjectView } from "./ProjectGrid";

interface HomeStorage {
  projectView: string;
}

export const HOME_STORE = "home-storage";

export function useProjectView(): ProjectView {
  return useStoreMirror<HomeStorage, ProjectView>(HOME_STORE, (s) => (s?.projectView === "list" ? "list" : "grid"));
}

export function chooseProjectView(projectView: ProjectView): void {
  call("home.setProjectView", { projectView }).catch((err) => log.error("[Home] Failed to change the project view:", err));
}
