// The workspace's own panel state: in memory only, fresh each time the workspace opens.
import { create } from "zustand";

export type LeftPage = "chapters" | "assets" | "resources" | "queue";

export type WorkspaceDialog = "projectSettings" | "settings";

interface PanelState {
  leftRailShown: boolean;
  detailShown: boolean;
  leftPage: LeftPage;
  openDialog: WorkspaceDialog | null;
}

const initial: PanelState = { leftRailShown: true, detailShown: true, leftPage: "chapters", openDialog: null };

export const usePanelState = create<PanelState>()(() => ({ ...initial }));

export function resetPanelState(): void {
  usePanelState.setState({ ...initial });
}

export function toggleLeftRail(): void {
  usePanelState.setState((s) => ({ leftRailShown: !s.leftRailShown }));
}

export function toggleDetail(): void {
  usePanelState.setState((s) => ({ detailShown: !s.detailShown }));
}

export function showLeftPage(leftPage: LeftPage): void {
  usePanelState.setState({ leftPage });
}

export function setOpenDialog(openDialog: WorkspaceDialog | null): void {
  usePanelState.setState({ openDialog });
}
