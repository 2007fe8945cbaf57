// Typed reads of the core's plugin store ("plugin-storage") and its actions.
// Screens list workflows by the function they serve; the core looks them up by id.
import { useMemo } from "react";
import { call, useStoreMirror } from "../bridge";

export interface WorkflowMapping {
  nodeId: string;
  inputKey: string;
  pinId: string;
}

/** ComfyUI graph in API format: node id → node. */
export type ComfyGraph = Record<
  string,
  { class_type: string; inputs: Record<string, unknown>; _meta?: { title?: string } }
>;

export type WorkflowMode =
  | "txt2img"
  | "img2img"
  | "character"
  | "scene"
  | "storyboard_first"
  | "storyboard_last"
  | "video"
  | "txt2vid"
  | "img2vid"
  | "audio"
  | "image";

export type FrameFormula = "standard" | "wan" | "ltx" | "custom";

/** A custom workflow or an installed plugin. */
export interface MappedWorkflow {
  id: string;
  name: string;
  workflow: ComfyGraph;
  mode?: WorkflowMode | string;
  mappings?: WorkflowMapping[];
  /** 25 when absent. */
  fps?: number;
  formula?: FrameFormula | string;
  description?: string;
  author?: string;
  cover?: string;
  version?: string;
}

export interface PluginStorage {
  installedPlugins: string[];
  dynamicWorkflows: MappedWorkflow[];
  customWorkflows: MappedWorkflow[];
  /** The last loaded market catalogue. */
  marketPlugins: unknown[];
  isLoading: boolean;
  error: string | null;
}

export const PLUGIN_STORE = "plugin-storage";

/** Which workflows each place offers, by mode. */
export const WORKFLOW_USES = {
  characterFront: ["character", "txt2img"],
  scene: ["scene", "txt2img"],
  sideAndBackViews: ["img2img"],
  shotFrames: ["storyboard_first", "img2img", "image"],
  shotVideo: ["video", "txt2vid", "img2vid"],
  dialogueAudio: ["audio"],
} as const satisfies Record<string, readonly string[]>;

export type WorkflowUse = keyof typeof WORKFLOW_USES;

/** Custom workflows, then installed plugins, that serve `use`. Shot video needs a mapping. */
export function workflowsFor(
  customWorkflows: readonly MappedWorkflow[],
  installedWorkflows: readonly MappedWorkflow[],
  use: WorkflowUse,
): MappedWorkflow[] {
  const modes: readonly string[] = WORKFLOW_USES[use];
  return [...customWorkflows, ...installedWorkflows].filter(
    (w) =>
      w.mode !== undefined &&
      modes.includes(w.mode) &&
      (use !== "shotVideo" || (w.mappings?.length ?? 0) > 0),
  );
}

/** Frames per second of a video workflow. */
export function workflowFps(w: Pick<MappedWorkflow, "fps">): number {
  return w.fps ?? 25;
}

/** A part of the plugin store; `state` is undefined until the first snapshot. Return stable values. */
export function usePluginStorage<R>(selector: (s: PluginStorage | undefined) => R): R {
  return useStoreMirror<PluginStorage, R>(PLUGIN_STORE, selector);
}

const noWorkflows: MappedWorkflow[] = [];
const noIds: string[] = [];

export function useCustomWorkflows(): MappedWorkflow[] {
  return usePluginStorage((s) => s?.customWorkflows ?? noWorkflows);
}

export function useInstalledWorkflows(): MappedWorkflow[] {
  return usePluginStorage((s) => s?.dynamicWorkflows ?? noWorkflows);
}

export function useInstalledPluginIds(): string[] {
  return usePluginStorage((s) => s?.installedPlugins ?? noIds);
}

/** The workflows offered for `use`, recomputed only when a list changes. */
export function useWorkflowsFor(use: WorkflowUse): MappedWorkflow[] {
  const custom = useCustomWorkflows();
  const installed = useInstalledWorkflows();
  return useMemo(() => workflowsFor(custom, installed, use), [custom, installed, use]);
}

/** The store's actions; each rejects with the core's message. */
export const pluginActions = {
  uninstallPlugin: (pluginId: string) => call<null>("plugins.uninstallPlugin", { pluginId }),
  /** `workflow.workflow` may be JSON text; the core parses it. */
  addCustomWorkflow: (workflow: Omit<MappedWorkflow, "workflow"> & { workflow: ComfyGraph | string }) =>
    call<null>("plugins.addCustomWorkflow", { workflow }),
  updateDynamicWorkflow: (pluginId: string, changes: Partial<Omit<MappedWorkflow, "id">>) =>
    call<null>("plugins.updateDynamicWorkflow", { pluginId, changes }),
  removeCustomWorkflow: (workflowId: string) => call<null>("plugins.removeCustomWorkflow", { workflowId }),
  isInstalled: (pluginId: string) => call<boolean>("plugins.isInstalled", { pluginId }),
  /** A built-in video workflow, an installed plugin or a custom workflow; null when none. */
  getWorkflow: (workflowId: string) => call<MappedWorkflow | null>("plugins.getWorkflow", { workflowId }),
};
