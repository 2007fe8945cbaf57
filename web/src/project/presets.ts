// Style presets come from the core once per run and are kept here for every screen.
import { useEffect } from "react";
import { create } from "zustand";
import { call } from "../bridge";
import { log } from "../bridge/log";
import type { StylePreset } from "../bridge";

export type { StylePreset } from "../bridge";

interface PresetState {
  presets: StylePreset[];
  loading: boolean;
}

export const usePresetStore = create<PresetState>()(() => ({ presets: [], loading: false }));

/** Asks the core for the presets unless they are here or on their way. */
export function loadPresets(): void {
  const { presets, loading } = usePresetStore.getState();
  if (presets.length > 0 || loading) return;
  usePresetStore.setState({ loading: true });
  call("presets.list", {}).then(
    (list) => usePresetStore.setState({ presets: Array.isArray(list) ? list : [], loading: false }),
    (err) => {
      log.error("[Presets] Failed to load style presets:", err);
      usePresetStore.setState({ loading: false });
    },
  );
}

/** The presets in their display order; empty until they arrive. */
export function usePresets(): StylePreset[] {
  const presets = usePresetStore((s) => s.presets);
  useEffect(loadPresets, []);
  return presets;
}

/** The preset text of a genre; empty for a genre without a preset. */
export function presetPrompt(presets: StylePreset[], genre: string): string {
  return presets.find((p) => p.id === genre)?.prompt ?? "";
}

/** The display name of a genre, or the genre text itself when it has no preset. */
export function genreLabel(presets: StylePreset[], genre: string): string {
  return presets.find((p) => p.id === genre)?.name ?? genre;
}
