// The workspace's own panel state: in memory only, fresh each time the workspace opens. Panel
// sizes and which panels are collapsed are the user's arrangement and live in the core (layout.ts).
import { create } from "zustand";

export type LeftPage = "chapters" | "assets" | "resources" | "queue";

export type WorkspaceDialog = "projectSettings" | "settings";

interface PanelState {
  leftPage: LeftPage;
  openDialog: WorkspaceDialog | null;
}

const initial: PanelState = { leftPage: "chapters", openDialog: null };

export const usePanelState = create<PanelState>()(() => ({ ...initial }));

export function resetPanelState(): void {
  usePanelState.setState({ ...initial });
}

export function showLeftPage(leftPage: LeftPage): void {
  usePanelState.setState({ leftPage });
}

export function setOpenDialog(openDialog: WorkspaceDialog | null): void {
  usePanelState.setState({ openDialog });
}
