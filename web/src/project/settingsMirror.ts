// Typed reads of the core's settings store ("settings-storage").
import { useStoreMirror } from "../bridge";

export interface ApiConfig {
  id: string;
  name: string;
  provider: string;
  baseUrl: string;
  apiKey: string;
  uploadToken: string;
  model: string;
  /** Milliseconds. */
  timeout: number;
}

/** How the workspace's panels are arranged; sizes in CSS pixels. */
export interface WorkspaceLayout {
  leftRailWidth: number;
  leftRailCollapsed: boolean;
  detailWidth: number;
  detailCollapsed: boolean;
  timelineHeight: number;
  timelineCollapsed: boolean;
}

export type LayoutSize = "leftRailWidth" | "detailWidth" | "timelineHeight";

export interface SizeLimits {
  min: number;
  max: number;
}

export type LayoutLimits = Record<LayoutSize, SizeLimits>;

export interface SettingsStorage {
  apiConfigs: ApiConfig[];
  scriptConfigId: string | null;
  reversePromptConfigId: string | null;
  defaultComfyUiImageConfigId: string | null;
  imageConfigId: string | null;
  storyboardConfigId: string | null;
  sideViewConfigId: string | null;
  backViewConfigId: string | null;
  videoConfigId: string | null;
  autoSaveInterval: number;
  lastAutoSaveTime: string | null;
  activeTab: "story" | "storyboard" | "preview";
  jianyingDraftsPath: string | null;
  developerMode: boolean;
  layout: WorkspaceLayout;
  /** The range each size is kept in. */
  layoutLimits: LayoutLimits;
}

export const SETTINGS_STORE = "settings-storage";

/** A part of the settings store; `state` is undefined until the first snapshot. Return stable values. */
export function useSettings<R>(selector: (s: SettingsStorage | undefined) => R): R {
  return useStoreMirror<SettingsStorage, R>(SETTINGS_STORE, selector);
}
