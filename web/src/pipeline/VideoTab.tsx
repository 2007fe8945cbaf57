// The shot editor's video tab: the frames the clip starts and ends with, the player, the prompts
// with the frame analysis, the workflow, duration and negative prompt, the generation and
// "插入到时间轴". Running jobs are read from the task list; the clip and its state from the shot.
import { useEffect, useRef, useState } from "react";
import { ImageIcon, Loader2, ScanSearch, Sparkles, Square, Film } from "lucide-react";
import { AssetImage } from "../assets/AssetImage";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import { Button, Dialog, Input, Select, Textarea } from "../ui/primitives";
import { shotStartImage, useStoryboard, type Shot } from "./storyboardMirror";
import { ApiTakeoverBadge } from "./TakenOverBadge";
import type { ShotDraft } from "./useShotDraft";
import { VideoPlayerArea } from "./VideoPlayerArea";
import { errorText, HINT_WORKFLOW_ID, useFrameCountHint, type VideoOptions } from "./videoApi";
import { useRunningShotTask } from "./videoTasks";

/** The editor's video prompt: the shot's own, else its description and first-frame prompt. */
export function videoPromptOf(shot: Pick<Shot, "videoPrompt" | "description" | "startFramePrompt">): string {
  if (shot.videoPrompt !== undefined) return shot.videoPrompt;
  return [shot.description, shot.startFramePrompt].filter((t) => t).join(" ");
}

/** The duration field takes digits and one decimal point only. */
export function durationInput(text: string): string {
  const kept = text.replace(/[^\d.]/g, "");
  const dot = kept.indexOf(".");
  return dot < 0 ? kept : kept.slice(0, dot + 1) + kept.slice(dot + 1).replace(/\./g, "");
}

/** The duration a left field stands for: anything not a number, or below 0.1, is 0.1. */
export function parseDuration(text: string): number {
  const n = Number.parseFloat(text);
  return Number.isFinite(n) && n >= 0.1 ? n : 0.1;
}

/** Why "生成视频" cannot start, or null when it can; an API workflow taking over needs no endpoint. */
export function generateBlock(hasStartFrame: boolean, hasMaker: boolean): string | null {
  if (!hasStartFrame) return "请先生成首帧图片";
  if (!hasMaker) return "请选择视频生成配置";
  return null;
}

const DEFAULT_DURATION = 5;
/** An auto-chosen workflow is not chosen again this soon (the list may lag the store). */
const AUTO_CHOICE_DELAY_MS = 200;
const AUTO_CHOICE_REPEAT_MS = 500;

function FrameThumb({ url, label, missing, onEnlarge }: { url?: string; label: string; missing: string; onEnlarge: () => void }) {
  return (
    <div
      className="relative aspect-video min-w-0 flex-1 overflow-hidden rounded-md border border-border bg-secondary/30"
      onDoubleClick={() => url && onEnlarge()}
      data-testid={`video-thumb-${label}`}
    >
      {url ? (
        <AssetImage src={url} className="h-full w-full" imgClassName="object-contain" alt={label} />
      ) : (
        <div className="flex h-full w-full flex-col items-center justify-center gap-1 text-[10px] text-muted-foreground">
          <ImageIcon className="h-4 w-4" />
          {missing}
        </div>
      )}
      <span className="absolute top-1 left-1 rounded bg-black/70 px-1 text-[10px] text-white">{label}</span>
    </div>
  );
}

/** The storyboard's video workflow among those the editor offers, chosen for the user when it is not one of them. */
function useWorkflowChoice(list: { id: string }[] | undefined, active: boolean) {
  const current = useStoryboard((s) => s?.videoWorkflowId ?? "");
  const lastAuto = useRef<{ id: string; at: number } | null>(null);
  const choose = (workflowId: string) => {
    call("storyboard.setVideoWorkflowId", { workflowId }).catch((err) => log.error("[ShotEditor] setVideoWorkflowId failed:", err));
  };
  const first = list?.[0]?.id;
  const known = !!list?.some((w) => w.id === current);
  useEffect(() => {
    if (!active || !first || known) return;
    const timer = setTimeout(() => {
      const last = lastAuto.current;
      if (last && last.id === first && Date.now() - last.at < AUTO_CHOICE_REPEAT_MS) return;
      lastAuto.current = { id: first, at: Date.now() };
      console.info("[ShotEditor] Auto-selecting first video workflow:", first);
      choose(first);
    }, AUTO_CHOICE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [active, first, known]);
  return { current, choose };
}

export interface VideoTabProps {
  chapterId: string;
  draft: ShotDraft;
  options: VideoOptions | null;
  /** The video endpoint chosen in the editor. */
  configId: string;
  aspect: string;
}

export function VideoTab({ chapterId, draft, options, configId, aspect }: VideoTabProps) {
  const shot = draft.view;
  const ids = { chapterId, shotId: shot.id };
  const videoTask = useRunningShotTask(shot.id, "video");
  const analysis = useRunningShotTask(shot.id, "reversePrompt");
  // While a start is on its way its button stays pressed; from the answer on the task list tells.
  const [starting, setStarting] = useState(false);
  const [analysing, setAnalysing] = useState(false);
  const [enlarged, setEnlarged] = useState<string | null>(null);
  const storedDuration = shot.duration ?? DEFAULT_DURATION;
  const [durationText, setDurationText] = useState(() => String(storedDuration));
  const durationFocused = useRef(false);
  // A saved clip corrects the shot's duration; the field follows unless the user is typing.
  useEffect(() => {
    if (!durationFocused.current) setDurationText(String(storedDuration));
  }, [storedDuration]);

  const endpoint = options?.endpoints.find((e) => e.id === configId);
  const startImage = shotStartImage(shot);
  const videoPrompt = videoPromptOf(shot);
  const reversePrompt = shot.reverseVideoPrompt ?? "";
  const negativePrompt = shot.negativePrompt ?? options?.defaultNegativePrompt ?? "";
  const frameHint = useFrameCountHint(storedDuration);

  const takeover = options?.takenOver.video ?? null;
  const analysisTakeover = options?.takenOver.reversePrompt ?? null;
  // A mapped workflow makes the clip whatever endpoint is chosen.
  const comfy = !takeover && endpoint?.provider === "comfyui";
  const workflows = options?.editorWorkflows;
  const workflow = useWorkflowChoice(workflows, comfy);

  const generating = shot.videoStatus === "generating";
  const videoBusy = generating || !!videoTask || starting;
  const editorBusy = !!analysis || analysing;
  const maker = takeover ? (takeover.workflowPath ?? "API") : (endpoint?.name ?? "...");
  const block = generateBlock(!!startImage, !!takeover || !!endpoint);

  // The duration the field stands for; written to the shot with its frame count.
  const commitDuration = (): number => {
    const duration = parseDuration(durationText);
    setDurationText(String(duration));
    draft.edit({ duration });
    call("video.frameCount", { workflowId: HINT_WORKFLOW_ID, seconds: duration })
      .then(({ count }) => draft.edit({ frameCount: count }))
      .catch((err) => log.error("[ShotEditor] video.frameCount failed:", err));
    return duration;
  };

  const generate = async () => {
    if (videoBusy || block) return;
    setStarting(true);
    try {
      const duration = commitDuration();
      await draft.flush();
      await call("video.generate", {
        ...ids,
        configId: configId || null,
        prompt: videoPrompt,
        negativePrompt,
        duration,
      });
    } catch (err) {
      log.error("[ShotEditor] video.generate failed:", err);
      notify({ title: "视频生成失败", text: `分镜 #${shot.sequence}: ${errorText(err) || "未知错误"}`, variant: "destructive" });
    } finally {
      setStarting(false);
    }
  };

  // The core resets the shot at once and says so ("已停止等待") when it stopped a job.
  const cancel = async () => {
    try {
      await call("video.cancel", ids);
    } catch (err) {
      log.error("[ShotEditor] video.cancel failed:", err);
      notify({ title: "操作失败", text: errorText(err), variant: "destructive" });
    }
  };

  const analyse = async () => {
    if (editorBusy || !startImage) return;
    setAnalysing(true);
    try {
      await draft.flush();
      await call("video.analyzeFrames", { ...ids, videoPrompt });
    } catch (err) {
      log.error("[ShotEditor] video.analyzeFrames failed:", err);
      notify({ title: "反推失败", text: errorText(err), variant: "destructive" });
    } finally {
      setAnalysing(false);
    }
  };

  const cancelAnalysis = async () => {
    if (!analysis) return;
    try {
      await call("assets.cancelTask", { taskId: analysis.id });
    } catch (err) {
      log.error("[ShotEditor] cancelTask failed:", err);
    }
    notify({ title: "已停止", text: "反推任务已取消" });
  };

  const insertIntoTimeline = async () => {
    try {
      const { clipName, trackName } = await call("video.insertIntoTimeline", ids);
      notify({ title: "已添加到时间轴", text: `${clipName} 视频已追加到 ${trackName}` });
    } catch (err) {
      log.error("[ShotEditor] video.insertIntoTimeline failed:", err);
      notify({ title: "添加失败", text: errorText(err), variant: "destructive" });
    }
  };

  return (
    <div className="flex flex-col gap-3" data-testid="video-tab">
      <div className="flex gap-2">
        <FrameThumb url={startImage} label="首帧" missing="无首帧" onEnlarge={() => setEnlarged(startImage ?? null)} />
        <FrameThumb url={shot.endFrameImageUrl} label="尾帧" missing="无尾帧" onEnlarge={() => setEnlarged(shot.endFrameImageUrl ?? null)} />
      </div>

      <VideoPlayerArea
        chapterId={chapterId}
        shot={shot}
        aspect={aspect}
        progress={videoTask?.progress ?? 0}
        maker={maker}
        onCancel={() => void cancel()}
      />

      <div className="flex flex-col gap-1">
        <label className="text-xs font-medium text-muted-foreground" htmlFor="video-prompt">
          视频提示词 (基础/备用)
        </label>
        <Textarea
          id="video-prompt"
          value={videoPrompt}
          disabled={editorBusy}
          placeholder="描述视频中的动作和场景..."
          onChange={(e) => draft.write({ videoPrompt: e.target.value })}
          className="min-h-20 text-sm"
        />
      </div>

      <div className="flex flex-col gap-1.5 rounded-md border border-border p-2">
        <div className="flex items-center gap-2">
          <label className="min-w-0 flex-1 truncate text-xs font-medium text-muted-foreground" htmlFor="reverse-prompt">
            反推提示词 (优先使用)
          </label>
          {editorBusy && (
            <Button variant="ghost" size="sm" className="h-7 px-2 text-xs" onClick={() => void cancelAnalysis()} disabled={!analysis}>
              取消
            </Button>
          )}
          <Button
            variant="outline"
            size="sm"
            className="h-7 px-2 text-xs"
            title="上传首帧/尾帧图片到图床并反推提示词"
            disabled={editorBusy || !startImage}
            onClick={() => void analyse()}
          >
            {editorBusy ? <Loader2 className="animate-spin" /> : <ScanSearch />}
            {editorBusy ? "反推中..." : "反推提示词"}
          </Button>
        </div>
        <Textarea
          id="reverse-prompt"
          value={reversePrompt}
          placeholder="点击上方按钮反推视频提示词..."
          onChange={(e) => draft.write({ reverseVideoPrompt: e.target.value })}
          className="min-h-20 text-sm"
        />
        {analysisTakeover && <ApiTakeoverBadge path={analysisTakeover.workflowPath} testId="reverse-prompt-taken-over" />}
        {reversePrompt.trim() !== "" && (
          <Button
            variant="outline"
            size="sm"
            className="h-7 self-start px-2 text-xs"
            onClick={() => {
              draft.write({ videoPrompt: reversePrompt });
              notify({ title: "已应用到视频提示词" });
            }}
          >
            应用到上方视频提示词 (覆盖)
          </Button>
        )}
        <span className="text-[10px] text-muted-foreground">
          * {shot.endFrameImageUrl ? "将使用首帧和尾帧进行联合反推" : "将使用首帧图片进行反推"}。
        </span>
        <span className="text-[10px] text-amber-400/80">注意：如果此框有内容，生成视频时将直接使用此框内容，忽略上方提示词。</span>
      </div>

      {comfy && (
        <div className="flex flex-col gap-1">
          <label className="text-xs font-medium text-muted-foreground" htmlFor="video-workflow">
            工作流
          </label>
          {workflows && workflows.length > 0 ? (
            <Select
              id="video-workflow"
              value={workflow.current}
              onValueChange={workflow.choose}
              options={workflows.map((w) => ({ value: w.id, label: w.name }))}
              placeholder="选择视频工作流"
            />
          ) : (
            <select
              id="video-workflow"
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

      <div className="flex flex-col gap-1">
        <label className="text-xs font-medium text-muted-foreground" htmlFor="video-duration">
          视频时长 (秒)
        </label>
        <div className="flex items-center gap-2">
          <Input
            id="video-duration"
            inputMode="decimal"
            className="h-8 max-w-24"
            value={durationText}
            onChange={(e) => setDurationText(durationInput(e.target.value))}
            onFocus={() => {
              durationFocused.current = true;
            }}
            onBlur={() => {
              durationFocused.current = false;
              commitDuration();
            }}
          />
          <span className="shrink-0 text-xs whitespace-nowrap text-muted-foreground" data-testid="video-frame-hint">
            ≈ {frameHint ?? "…"} 帧 (LTX-2)
          </span>
        </div>
      </div>

      <div className="flex flex-col gap-1">
        <label className="text-xs font-medium text-muted-foreground" htmlFor="video-negative">
          负面提示词
        </label>
        <Textarea
          id="video-negative"
          value={negativePrompt}
          placeholder="不想在视频中出现的内容..."
          onChange={(e) => draft.edit({ negativePrompt: e.target.value })}
          className="min-h-16 text-xs"
        />
      </div>

      {takeover && <ApiTakeoverBadge path={takeover.workflowPath} testId="video-taken-over" />}
      {videoBusy ? (
        <div className="flex gap-2">
          <Button className="min-w-0 flex-1" disabled data-testid="video-generating">
            <Loader2 className="animate-spin" />
            <span className="truncate">生成中 ({maker})...</span>
          </Button>
          <Button variant="destructive" size="icon" title="取消生成" aria-label="取消生成" disabled={starting && !generating} onClick={() => void cancel()}>
            <Square />
          </Button>
        </div>
      ) : (
        // A disabled button gets no pointer events: the wrapper carries the tooltip.
        <span title={block ?? "生成视频"} className="flex">
          <Button className="flex-1" disabled={block !== null} onClick={() => void generate()} data-testid="video-generate">
            <Sparkles />
            生成视频
          </Button>
        </span>
      )}

      <Button variant="outline" disabled={!shot.videoUrl} onClick={() => void insertIntoTimeline()}>
        <Film />
        插入到时间轴
      </Button>
      {shot.videoStatus === "failed" && <span className="text-xs text-red-400">生成失败，请重试</span>}
      <div className="flex flex-col gap-0.5 text-[10px] text-muted-foreground">
        <span>• 视频生成基于首帧和（可选的）尾帧</span>
        <span>• 默认时长: 5秒 (25fps)</span>
        <span>• 请确保已配置视频生成接口</span>
      </div>

      <Dialog open={enlarged !== null} onOpenChange={(open) => !open && setEnlarged(null)} title="查看图片" wide className="max-w-[90vw]">
        {enlarged && <AssetImage src={enlarged} className="h-[75vh] w-full" imgClassName="object-contain" alt="" />}
      </Dialog>
    </div>
  );
}
