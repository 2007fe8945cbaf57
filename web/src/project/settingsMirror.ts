// Typed reads of the core's settings store ("settings-storage").
import { useStoreMirror, type LayoutLimits, type Settings } from "../bridge";

export type { ApiConfig, LayoutLimits, SizeLimits, WorkspaceLayout } from "../bridge";

/** The settings store's state. */
export type SettingsStorage = Settings;

export type LayoutSize = keyof LayoutLimits;

export const SETTINGS_STORE = "settings-storage";

/** A part of the settings store; `state` is undefined until the first snapshot. Return stable values. */
export function useSettings<R>(selector: (s: SettingsStorage | undefined) => R): R {
  return useStoreMirror(SETTINGS_STORE, selector);
}
