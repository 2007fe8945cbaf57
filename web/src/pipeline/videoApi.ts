// The core's video actions as the video tab, the cards and the storyboard header call them. The
// core runs the jobs, saves and measures the clips and keeps the shot's video state; the screens
// say which shot and with what, and read the outcome from the stores.
import { useEffect, useState } from "react";
import { call, useStoreMirror, type ResultOf } from "../bridge";
import { log } from "../bridge/log";
import { useSettings } from "../project/settingsMirror";
import { useStoryboard } from "./storyboardMirror";

export type VideoOptions = ResultOf<"video.options">;
export type VideoEndpoint = VideoOptions["endpoints"][number];

/** The workflow whose rule the duration hint "≈ N 帧 (LTX-2)" quotes. */
export const HINT_WORKFLOW_ID = "ltx2_first_frame";

/** The relay's models the storyboard header offers. */
export const RELAY_MODELS = [
  { value: "veo_3_1-fast", label: "Veo 3.1 Fast" },
  { value: "sora-2", label: "Sora 2" },
];
export const DEFAULT_RELAY_MODEL = "veo_3_1-fast";

/**
 * What the core offers for videos: the video-capable endpoints, the chosen one, the workflows and
 * the default negative prompt. Asked again when anything it rests on changes.
 */
export function useVideoOptions(): VideoOptions | null {
  const [options, setOptions] = useState<VideoOptions | null>(null);
  const configs = useSettings((s) => s?.apiConfigs);
  const videoConfigId = useSettings((s) => s?.videoConfigId);
  const mappings = useStoreMirror("api-mappings", (s) => s?.mappings);
  const plugins = useStoreMirror("plugin-storage", (s) => s?.dynamicWorkflows);
  const custom = useStoreMirror("plugin-storage", (s) => s?.customWorkflows);
  const workflowId = useStoryboard((s) => s?.videoWorkflowId);
  useEffect(() => {
    let live = true;
    call("video.options", {})
      .then((o) => live && setOptions(o))
      .catch((err) => log.error("[Video] video.options failed:", err));
    return () => {
      live = false;
    };
  }, [configs, videoConfigId, mappings, plugins, custom, workflowId]);
  return options;
}

/** "≈ N 帧": the frame count the core derives from a duration; null until it answers. */
export function useFrameCountHint(seconds: number | undefined): number | null {
  const [hint, setHint] = useState<{ seconds: number; count: number } | null>(null);
  useEffect(() => {
    if (seconds === undefined || !Number.isFinite(seconds)) return;
    let live = true;
    call("video.frameCount", { workflowId: HINT_WORKFLOW_ID, seconds })
      .then((r) => live && setHint({ seconds, count: r.count }))
      .catch((err) => log.error("[Video] video.frameCount failed:", err));
    return () => {
      live = false;
    };
  }, [seconds]);
  return hint && hint.seconds === seconds ? hint.count : null;
}

export const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
