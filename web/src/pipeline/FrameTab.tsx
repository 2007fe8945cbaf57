// One frame tab of the shot editor: where the frame comes from, its picture and history, its
// prompt and workflow, and its generation. Whether it runs is read from the task list.
import { useEffect, useState } from "react";
import { Loader2, Sparkles, Square } from "lucide-react";
import type { Asset, Character } from "../assets/assetMirror";
import type { PickerShot } from "../assets/pickerEntries";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import { Button, Select, Textarea } from "../ui/primitives";
import { FramePicture } from "./FramePicture";
import { FrameSources } from "./FrameSources";
import { cancelFrameTask, useRunningFrameTaskId } from "./frameTasks";
import { type Frame, type FrameOptions } from "./framesApi";
import { framePrompt, frameTexts, PROMPT_FIELD, shotHasStartFrame, type SceneSources } from "./frameTexts";
import type { Shot } from "./storyboardMirror";
import { ApiTakeoverBadge } from "./TakenOverBadge";
import type { ShotDraft } from "./useShotDraft";

/** What the editor chose for its generations, shared by both frame tabs. */
export interface GenerationChoice {
  seed: number;
  steps: number;
  denoise: number;
  configId: string;
  workflowId: string;
  ignoreStartFrame: boolean;
}

export interface FrameTabProps {
  chapterId: string;
  frame: Frame;
  draft: ShotDraft;
  options: FrameOptions | null;
  choice: GenerationChoice;
  onChoice: (changes: Partial<GenerationChoice>) => void;
  aspect: string;
  projectId: string | undefined;
  characters: Character[];
  assets: Asset[];
  sources: SceneSources;
  otherShots: PickerShot[];
}

export function FrameTab(props: FrameTabProps) {
  const { chapterId, frame, draft, options, choice, onChoice, aspect, projectId, characters, assets, sources, otherShots } = props;
  const shot: Shot = draft.view;
  const texts = frameTexts(frame);
  const runningTaskId = useRunningFrameTaskId(shot.id, frame);
  // While the start is on its way the button stays pressed; the core's answer comes after the
  // task it added, so from then on the task list tells.
  const [starting, setStarting] = useState(false);
  useEffect(() => {
    if (runningTaskId) console.info("[ShotEditor] Restoring active task for shot", shot.id);
    // Only on opening: later arrivals are the editor's own starts.
  }, []);

  const promptField = PROMPT_FIELD[frame];
  // The editor's text, loaded once per shot (the tab is made anew for each shot).
  const [prompt, setPrompt] = useState(() => framePrompt(shot, frame));
  const takenOver = options?.takenOver[frame] ?? null;
  const endpoint = options?.endpoints.find((e) => e.id === choice.configId);

  const generate = async () => {
    if (runningTaskId || starting) return;
    setStarting(true);
    try {
      await draft.flush();
      await call("frames.generate", {
        chapterId,
        shotId: shot.id,
        frame,
        prompt,
        seed: choice.seed,
        steps: choice.steps,
        denoise: choice.denoise,
        ...(choice.configId ? { configId: choice.configId } : {}),
        ...(choice.workflowId ? { workflowId: choice.workflowId } : {}),
        ignoreStartFrame: frame === "end" && choice.ignoreStartFrame,
      });
    } catch (err) {
      log.error("[ShotEditor] frames.generate failed:", err);
      notify({ title: "生成失败", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
    } finally {
      setStarting(false);
    }
  };

  const busy = !!runningTaskId || starting;
  const workflows = options?.workflows ?? [];

  return (
    <div className="flex flex-col gap-3" data-testid={`frame-tab-${frame}`}>
      {takenOver && <ApiTakeoverBadge path={takenOver.workflowPath} testId="frame-taken-over" />}
      <FrameSources shot={shot} frame={frame} characters={characters} sources={sources} otherShots={otherShots} write={draft.write} />
      <FramePicture
        chapterId={chapterId}
        shot={shot}
        frame={frame}
        aspect={aspect}
        projectId={projectId}
        assets={assets}
        otherShots={otherShots}
      />
      {frame === "end" && shotHasStartFrame(shot) && (
        <label className="flex cursor-pointer items-center gap-2 text-xs">
          <input
            type="checkbox"
            role="switch"
            checked={choice.ignoreStartFrame}
            onChange={(e) => onChoice({ ignoreStartFrame: e.target.checked })}
            className="h-4 w-4 accent-blue-500"
          />
          忽略首帧，强制使用原始场景/参考图生成
        </label>
      )}
      <div className="flex flex-col gap-1">
        <label className="text-xs font-medium text-muted-foreground" htmlFor={`frame-prompt-${frame}`}>
          {texts.promptLabel}
        </label>
        <Textarea
          id={`frame-prompt-${frame}`}
          value={prompt}
          placeholder={texts.promptPlaceholder}
          onChange={(e) => {
            setPrompt(e.target.value);
            draft.edit({ [promptField]: e.target.value });
          }}
          className="min-h-24 text-sm"
        />
        <span className="text-[10px] text-muted-foreground">* 系统会自动追加角色位置信息到提示词末尾</span>
      </div>
      {endpoint && (
        <div className="flex flex-col gap-1">
          <label className="text-xs font-medium text-muted-foreground" htmlFor={`frame-workflow-${frame}`}>
            工作流
          </label>
          {workflows.length ? (
            <Select
              id={`frame-workflow-${frame}`}
              value={choice.workflowId}
              onValueChange={(workflowId) => onChoice({ workflowId })}
              options={workflows.map((w) => ({ value: w.id, label: w.name }))}
              placeholder="选择工作流"
            />
          ) : (
            <select
              id={`frame-workflow-${frame}`}
              value=""
              disabled
              className="h-9 w-full rounded-md border border-input bg-background px-3 text-sm text-muted-foreground disabled:opacity-50"
            >
              <option value="" disabled>
                请先前往插件市场安装
              </option>
              <option value="none" disabled>
                暂无可用工作流
              </option>
            </select>
          )}
        </div>
      )}
      {busy ? (
        <div className="flex gap-2">
          <Button className="min-w-0 flex-1" disabled data-testid={`frame-generating-${frame}`}>
            <Loader2 className="animate-spin" />
            <span className="truncate">生成中 ({endpoint?.name ?? "..."})...</span>
          </Button>
          <Button
            variant="destructive"
            size="icon"
            title="取消生成"
            aria-label="取消生成"
            disabled={!runningTaskId}
            onClick={() => runningTaskId && void cancelFrameTask(runningTaskId)}
          >
            <Square />
          </Button>
        </div>
      ) : (
        <Button onClick={() => void generate()} data-testid={`frame-generate-${frame}`}>
          <Sparkles />
          {texts.generate}
        </Button>
      )}
    </div>
  );
}
