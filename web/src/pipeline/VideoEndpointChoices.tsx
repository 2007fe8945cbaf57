// The storyboard header's video choices: the relay's model when the chosen video endpoint is the
// relay, and the video endpoint itself. It also keeps the storyboard's video workflow one that
// exists.
import { useEffect } from "react";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { useSettings } from "../project/settingsMirror";
import { notify } from "../ui/notices/noticeStore";
import { Select } from "../ui/primitives";
import { useStoryboard } from "./storyboardMirror";
import { TakenOverPill } from "./TakenOverBadge";
import { DEFAULT_RELAY_MODEL, errorText, RELAY_MODELS, useVideoOptions, type VideoOptions } from "./videoApi";

function act(what: Promise<unknown>, method: string) {
  what.catch((err) => {
    log.error(`[Storyboard] ${method} failed:`, err);
    notify({ title: "操作失败", text: errorText(err), variant: "destructive" });
  });
}

/**
 * The workflow the storyboard should switch to, or null to keep it: a workflow the header knows
 * is kept, as is one the shot editor offers (the editor keeps its own choice among those); with
 * nothing to choose from, nothing changes.
 */
export function headerWorkflowFix(options: Pick<VideoOptions, "headerWorkflows" | "editorWorkflows">, current: string): string | null {
  const known = (list: { id: string }[]) => list.some((w) => w.id === current);
  if (known(options.headerWorkflows) || known(options.editorWorkflows)) return null;
  if (options.headerWorkflows.length > 0) return options.headerWorkflows[0].id;
  // Nothing to choose from: the choice stays as it is (a clip then uses the core's own default
  // graph) rather than the screen writing a setting nobody asked to change.
  return null;
}

export function VideoEndpointChoices() {
  const options = useVideoOptions();
  const configs = useSettings((s) => s?.apiConfigs);
  const currentWorkflow = useStoryboard((s) => s?.videoWorkflowId ?? "");
  const chosen = options?.endpoints.find((e) => e.id === options.videoConfigId);
  const model = (chosen && configs?.find((c) => c.id === chosen.id)?.model) || DEFAULT_RELAY_MODEL;

  const fix = options ? headerWorkflowFix(options, currentWorkflow) : null;
  useEffect(() => {
    if (fix === null) return;
    act(call("storyboard.setVideoWorkflowId", { workflowId: fix }), "storyboard.setVideoWorkflowId");
  }, [fix]);

  if (!options) return null;
  const takeover = options.takenOver.video;
  return (
    <>
      {chosen?.provider === "yunwu" && (
        <label className="flex items-center gap-1.5 text-xs text-muted-foreground" data-testid="relay-model">
          <span className="@max-[640px]:sr-only">模型:</span>
          <Select
            aria-label="模型"
            className="w-36"
            value={model}
            onValueChange={(value) =>
              act(call("settings.updateApiConfig", { configId: chosen.id, changes: { model: value } }), "settings.updateApiConfig")
            }
            options={RELAY_MODELS}
          />
        </label>
      )}
      {takeover ? (
        <TakenOverPill text={`已接管: ${takeover.workflowPath ?? "未知"}`} testId="video-taken-over-badge" />
      ) : (
        <label className="flex items-center gap-1.5 text-xs text-muted-foreground">
          <span className="@max-[640px]:sr-only">视频接口:</span>
          <Select
            aria-label="视频接口"
            className="w-40 @max-[520px]:w-28"
            value={options.videoConfigId ?? ""}
            onValueChange={(configId) => act(call("settings.setVideoConfigId", { configId }), "settings.setVideoConfigId")}
            options={options.endpoints.map((e) => ({ value: e.id, label: e.name }))}
            placeholder="选择接口"
          />
        </label>
      )}
    </>
  );
}
