// The workspace's panel sizes and collapsed states. They live in the core's settings store, so
// an arrangement survives restarts; a drag in progress is shown here and sent once, on release.
import { useCallback, useState } from "react";
import { call } from "../../bridge";
import { log } from "../../bridge/log";
import { useSettings, type LayoutLimits, type LayoutSize, type SizeLimits, type WorkspaceLayout } from "../../project/settingsMirror";

/** The layout, or undefined until the settings arrived. */
export function useWorkspaceLayout(): WorkspaceLayout | undefined {
  return useSettings((s) => s?.layout);
}

export function useLayoutLimits(): LayoutLimits | undefined {
  return useSettings((s) => s?.layoutLimits);
}

/** One user intent (a drag released, a key press, a toggle): one call. */
export function setLayout(changes: Partial<WorkspaceLayout>): Promise<void> {
  return call("settings.setLayout", { changes }).then(
    () => undefined,
    (err) => log.error("[MainLayout] Failed to change the panel layout:", err),
  );
}

export function clampSize(size: number, limits: SizeLimits | undefined): number {
  const rounded = Math.round(size);
  return limits ? Math.min(limits.max, Math.max(limits.min, rounded)) : rounded;
}

export interface PanelSize {
  /** What to draw: the drag in progress, a size on its way to the core, or the stored size. */
  size: number;
  limits: SizeLimits | undefined;
  preview: (size: number) => void;
  commit: (size: number) => void;
}

/** A resizable panel's size: stored in the core, previewed locally while it changes. */
export function usePanelSize(which: LayoutSize, stored: number, limits: SizeLimits | undefined): PanelSize {
  const [local, setLocal] = useState<number | null>(null);
  const preview = useCallback((size: number) => setLocal(clampSize(size, limits)), [limits]);
  const commit = useCallback(
    (size: number) => {
      const next = clampSize(size, limits);
      if (next === stored) {
        setLocal(null);
        return;
      }
      // Kept until the call answers: the store's patch arrives before the answer, so the panel
      // never springs back to the old size in between.
      setLocal(next);
      void setLayout({ [which]: next }).finally(() => setLocal(null));
    },
    [limits, stored, which],
  );
  return { size: local ?? stored, limits, preview, commit };
}
