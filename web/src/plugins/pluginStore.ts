// Typed reads of the core's plugin store ("plugin-storage") and its actions.
// Screens list workflows by the function they serve; the core looks them up by id.
import { useMemo } from "react";
import { call, useStoreMirror, type ComfyNode, type MappedWorkflow, type StateOf } from "../bridge";

export type { MappedWorkflow, PluginStorage, WorkflowMapping } from "../bridge";

/** ComfyUI graph in API format: node id → node. */
export type ComfyGraph = Record<string, ComfyNode>;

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
export function usePluginStorage<R>(selector: (s: StateOf<typeof PLUGIN_STORE> | undefined) => R): R {
  return useStoreMirror(PLUGIN_STORE, selector);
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
  uninstallPlugin: (pluginId: string) => call("plugins.uninstallPlugin", { pluginId }),
  /** `workflow.workflow` may be JSON text; the core parses it. */
  addCustomWorkflow: (workflow: MappedWorkflow) =>
    call("plugins.addCustomWorkflow", { workflow }),
  updateDynamicWorkflow: (pluginId: string, changes: Partial<MappedWorkflow>) =>
    call("plugins.updateDynamicWorkflow", { pluginId, changes }),
  removeCustomWorkflow: (workflowId: string) => call("plugins.removeCustomWorkflow", { workflowId }),
  isInstalled: (pluginId: string) => call("plugins.isInstalled", { pluginId }),
  /** A built-in video workflow, an installed plugin or a custom workflow; null when none. */
  getWorkflow: (workflowId: string) => call("plugins.getWorkflow", { workflowId }),
};
