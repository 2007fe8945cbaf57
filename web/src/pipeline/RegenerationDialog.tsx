// "AI 智能重绘": the picture is described by a vision model (视觉分析), the user's change request
// becomes an English prompt (需求调整), and a new picture is rendered as a task (生成确认). The
// core does the work and tells failures; the dialog keeps its steps and texts, and hands the
// accepted picture to its caller.
import { useEffect, useRef, useState } from "react";
import * as RadixDialog from "@radix-ui/react-dialog";
import { ImageIcon, Loader2, Sparkles, Wand2, X } from "lucide-react";
import { AssetImage } from "../assets/AssetImage";
import { useAssetStorage } from "../assets/assetMirror";
import { call, type ResultOf } from "../bridge";
import { log } from "../bridge/log";
import { useCurrentStoryId, useStory } from "../project/storyMirror";
import { notify } from "../ui/notices/noticeStore";
import { Button, Select, Textarea, cn } from "../ui/primitives";
import { frameAspect } from "./frameTexts";
import { newRegenerationSession, renderState, type RegenerationResult, type RegenerationStep } from "./regenerationSession";

export interface RegenerationDialogProps {
  open: boolean;
  /** The source picture as records keep it. */
  imageUrl: string;
  kind: "frame" | "character" | "scene";
  title?: string;
  onClose: () => void;
  /**
   * Puts the accepted picture where it belongs. A rejection keeps the dialog open and says why;
   * `false` keeps it open silently (the caller has told the user).
   */
  onAccept: (result: { imageUrl: string; resourceId?: string }) => void | boolean | Promise<void | boolean>;
}

type Options = ResultOf<"regeneration.options">;

const STEPS: Array<[RegenerationStep, string]> = [
  ["analyze", "视觉分析"],
  ["refine", "需求调整"],
  ["generate", "生成确认"],
];
const DEFAULT_WORKFLOW = "default";
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

function StepIndicator({ step }: { step: RegenerationStep }) {
  return (
    <ol className="flex items-center gap-2 text-xs" aria-label="步骤">
      {STEPS.map(([id, label], i) => (
        <li
          key={id}
          aria-current={id === step ? "step" : undefined}
          className={cn(
            "flex items-center gap-1.5 rounded-full border px-2.5 py-1",
            id === step ? "border-blue-500 bg-blue-500/20 text-blue-200" : "border-border text-muted-foreground",
          )}
        >
          <span className="font-semibold">{i + 1}</span>
          {label}
        </li>
      ))}
    </ol>
  );
}

export function RegenerationDialog({ open, imageUrl, kind, title = "AI 智能重绘", onClose, onAccept }: RegenerationDialogProps) {
  const story = useStory(useCurrentStoryId());
  const aspect = frameAspect(story?.aspectRatio);
  const [session, setSession] = useState("");
  const sessionRef = useRef("");
  const [step, setStep] = useState<RegenerationStep>("analyze");
  const [description, setDescription] = useState("");
  const [request, setRequest] = useState("");
  const [prompt, setPrompt] = useState("");
  const [useSource, setUseSource] = useState(true);
  const [configId, setConfigId] = useState("");
  // Kept from one opening to the next while the owner stays.
  const [denoise, setDenoise] = useState(0.75);
  const [workflowId, setWorkflowId] = useState(DEFAULT_WORKFLOW);
  const [analysing, setAnalysing] = useState(false);
  const [refining, setRefining] = useState(false);
  const [starting, setStarting] = useState(false);
  const [accepting, setAccepting] = useState(false);
  const [renderTaskId, setRenderTaskId] = useState<string | null>(null);
  const [options, setOptions] = useState<Options | null>(null);
  const tasks = useAssetStorage((s) => s?.tasks);
  // The answer to the render call can come before the task list shows the task.
  const [seenTaskId, setSeenTaskId] = useState<string | null>(null);
  if (renderTaskId && seenTaskId !== renderTaskId && tasks?.some((t) => t.id === renderTaskId)) setSeenTaskId(renderTaskId);
  const render = renderState(tasks, renderTaskId, seenTaskId === renderTaskId);
  const rendering = starting || render.running;
  const result: RegenerationResult | null = render.result;

  // Every opening starts over; what an earlier opening asked for no longer counts.
  useEffect(() => {
    if (!open) return;
    const id = newRegenerationSession();
    sessionRef.current = id;
    setSession(id);
    setStep("analyze");
    setDescription("");
    setRequest("");
    setPrompt("");
    setUseSource(true);
    setRenderTaskId(null);
    setAnalysing(false);
    setRefining(false);
    setStarting(false);
    setAccepting(false);
    let live = true;
    call("regeneration.options", {})
      .then((o) => {
        if (!live) return;
        setOptions(o);
        setConfigId(o.defaultConfigId ?? "");
      })
      .catch((err) => log.error("[ImageRegeneration] options failed:", err));
    return () => {
      live = false;
      sessionRef.current = "";
      // The dialog's own model calls stop with it; a render runs on as a task.
      call("regeneration.cancel", { sessionId: id }).catch(() => {});
    };
  }, [open]);

  const current = (id: string) => sessionRef.current === id;

  const analyze = async () => {
    const id = session;
    setAnalysing(true);
    try {
      const answer = await call("regeneration.analyze", { imageUrl, sessionId: id });
      if (!current(id)) return;
      setDescription(answer.description);
    } catch (err) {
      // The core has said why; the user goes on with the request all the same.
      log.warn("[ImageRegeneration] analysis failed:", err);
    } finally {
      if (current(id)) {
        setAnalysing(false);
        setStep("refine");
      }
    }
  };

  const refine = async () => {
    const id = session;
    setRefining(true);
    try {
      const answer = await call("regeneration.refine", { description, request, imageUrl, sessionId: id });
      if (!current(id)) return;
      setPrompt(answer.prompt);
      setStep("generate");
    } catch (err) {
      log.warn("[ImageRegeneration] refinement failed:", err);
    } finally {
      if (current(id)) setRefining(false);
    }
  };

  const startRender = async () => {
    if (!prompt.trim()) return;
    const id = session;
    setStarting(true);
    try {
      const useIt = useSource && !!imageUrl;
      const { taskId } = await call("regeneration.render", {
        imageUrl,
        prompt,
        kind,
        useSource: useIt,
        ...(useIt ? { denoise } : {}),
        configId: configId || null,
        workflowId: workflowId === DEFAULT_WORKFLOW ? null : workflowId,
      });
      if (current(id)) setRenderTaskId(taskId);
    } catch (err) {
      if (current(id)) notify({ title: "图片生成失败", text: errorText(err), variant: "destructive" });
    } finally {
      if (current(id)) setStarting(false);
    }
  };

  const accept = async () => {
    if (!result) return;
    setAccepting(true);
    try {
      if ((await onAccept({ imageUrl: result.imageUrl, resourceId: result.resourceId })) === false) return;
      notify({ title: "已保存修改" });
      onClose();
    } catch (err) {
      log.error("[ImageRegeneration] accepting failed:", err);
      notify({ title: "保存失败", text: errorText(err), variant: "destructive" });
    } finally {
      setAccepting(false);
    }
  };

  const wide = step === "generate";
  // An upright picture is sized by its height, so the buttons below stay in view.
  const pictureBox = aspect === "9 / 16" ? "mx-auto h-[min(460px,55vh)] max-w-full" : "w-full";
  const label = "text-xs font-medium text-muted-foreground";
  const serverOptions = (options?.endpoints ?? []).map((e) => ({ value: e.id, label: e.name }));
  const workflowOptions = [
    { value: DEFAULT_WORKFLOW, label: "默认标准工作流" },
    ...(options?.workflows ?? []).map((w) => ({ value: w.id, label: w.name })),
  ];

  return (
    <RadixDialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-[100] bg-black/80" />
        <RadixDialog.Content
          aria-describedby={undefined}
          data-testid="regeneration-dialog"
          // Only "取消", the close button and Escape close it: a stray click must not lose the work.
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
          className={cn(
            "fixed top-1/2 left-1/2 z-[100] flex max-h-[92vh] w-[calc(100vw-2rem)] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 overflow-y-auto",
            "rounded-lg border border-border bg-background p-6 text-foreground shadow-lg outline-none",
            wide ? "max-w-6xl" : "max-w-3xl",
          )}
        >
          <div className="flex flex-col gap-1.5 pr-6">
            <RadixDialog.Title className="flex items-center gap-2 text-lg leading-none font-semibold">
              <Wand2 className="h-5 w-5 text-purple-400" />
              {title}
            </RadixDialog.Title>
            <p className="text-sm text-muted-foreground">基于 AI 视觉理解，智能重绘图片内容</p>
          </div>
          <StepIndicator step={step} />

          <div className={cn("grid gap-4", wide ? "md:grid-cols-3" : "md:grid-cols-2")}>
            <section className="flex flex-col gap-2">
              <h3 className={label}>原始参考图</h3>
              <div className={cn("relative overflow-hidden rounded-md border border-border bg-secondary/30", pictureBox)} style={{ aspectRatio: aspect }}>
                {imageUrl ? (
                  <AssetImage src={imageUrl} className="h-full w-full" imgClassName="object-contain" alt="原始参考图" />
                ) : (
                  <div className="flex h-full items-center justify-center text-muted-foreground">
                    <ImageIcon className="h-6 w-6" />
                  </div>
                )}
                {analysing && (
                  <div className="absolute inset-0 flex flex-col items-center justify-center gap-2 bg-black/60 text-sm text-white">
                    <Loader2 className="h-6 w-6 animate-spin" />
                    正在分析图片内容...
                  </div>
                )}
              </div>
            </section>

            {step === "analyze" && (
              <section className="flex flex-col items-center justify-center gap-3 rounded-md border border-dashed border-border p-6 text-center">
                <Sparkles className="h-8 w-8 text-purple-400" />
                <div className="font-medium">准备分析</div>
                <div className="text-sm text-muted-foreground">AI 将识别画面中的人物、场景和风格细节</div>
                <Button onClick={() => void analyze()} disabled={analysing || !imageUrl}>
                  {analysing ? "分析中..." : description ? "重新分析" : "开始分析"}
                </Button>
                <button type="button" className="text-xs text-blue-400 hover:underline" onClick={() => setStep("refine")}>
                  跳过分析，直接输入需求
                </button>
              </section>
            )}

            {step === "refine" && (
              <section className="flex flex-col gap-3">
                {description && (
                  <div className="flex flex-col gap-1">
                    <h3 className={label}>视觉分析结果</h3>
                    <div className="max-h-40 overflow-y-auto rounded-md border border-border bg-secondary/30 p-2 text-sm whitespace-pre-wrap" data-testid="regeneration-description">
                      {description}
                    </div>
                  </div>
                )}
                <div className="flex flex-col gap-1">
                  <label className={label} htmlFor="regeneration-request">
                    修改需求
                  </label>
                  <Textarea
                    id="regeneration-request"
                    rows={6}
                    value={request}
                    placeholder="例如：把背景改成夜晚，增加一些霓虹灯效果；或者让角色笑得更开心一点..."
                    onChange={(e) => setRequest(e.target.value)}
                  />
                </div>
                <Button onClick={() => void refine()} disabled={refining || !request.trim()}>
                  {refining ? "正在生成提示词..." : "生成 AI 绘画提示词"}
                </Button>
              </section>
            )}

            {step === "generate" && (
              <>
                <section className="flex flex-col gap-3">
                  <div className="flex flex-col gap-1">
                    <label className={label} htmlFor="regeneration-prompt">
                      生成提示词 (Prompt)
                    </label>
                    <Textarea id="regeneration-prompt" rows={8} value={prompt} onChange={(e) => setPrompt(e.target.value)} />
                  </div>
                  <div className="flex flex-col gap-3 rounded-md border border-border bg-secondary/20 p-3">
                    <label className="flex cursor-pointer items-center justify-between gap-2 text-sm">
                      参考原图 (图生图)
                      <input
                        type="checkbox"
                        role="switch"
                        checked={useSource}
                        onChange={(e) => setUseSource(e.target.checked)}
                        className="h-4 w-4 accent-blue-500"
                      />
                    </label>
                    {useSource && (
                      <div className="flex flex-col gap-1">
                        <div className="flex justify-between text-xs">
                          <label htmlFor="regeneration-denoise" className="text-muted-foreground">
                            重绘幅度 (Denoise)
                          </label>
                          <span data-testid="regeneration-denoise-value">{denoise.toFixed(2)}</span>
                        </div>
                        <input
                          id="regeneration-denoise"
                          type="range"
                          min={0.1}
                          max={1}
                          step={0.05}
                          value={denoise}
                          onChange={(e) => setDenoise(Number(e.target.value))}
                          className="accent-blue-500"
                        />
                      </div>
                    )}
                    <div className="flex flex-col gap-1">
                      <span className={label}>ComfyUI 服务器</span>
                      <Select aria-label="ComfyUI 服务器" value={configId} onValueChange={setConfigId} options={serverOptions} placeholder="选择服务器" />
                    </div>
                    <div className="flex flex-col gap-1">
                      <span className={label}>工作流 (可选)</span>
                      <Select aria-label="工作流 (可选)" value={workflowId} onValueChange={setWorkflowId} options={workflowOptions} placeholder="默认工作流" />
                    </div>
                  </div>
                  <div className="flex gap-2">
                    <Button className="flex-1" onClick={() => void startRender()} disabled={rendering || !prompt.trim()}>
                      {rendering && <Loader2 className="mr-1 h-4 w-4 animate-spin" />}
                      {result ? "重新生成" : "开始生成"}
                    </Button>
                    <Button className="flex-1" variant="secondary" onClick={() => void accept()} disabled={!result || rendering || accepting}>
                      确认使用
                    </Button>
                  </div>
                </section>
                <section className="flex flex-col gap-2">
                  <h3 className={label}>生成结果预览</h3>
                  <div
                    className={cn(
                      "relative flex items-center justify-center overflow-hidden rounded-md border border-border bg-secondary/30 text-sm text-muted-foreground",
                      pictureBox,
                    )}
                    style={{ aspectRatio: aspect }}
                    data-testid="regeneration-result"
                  >
                    {rendering ? (
                      <span className="flex flex-col items-center gap-2">
                        <Loader2 className="h-6 w-6 animate-spin" />
                        正在生成新图片...
                      </span>
                    ) : result ? (
                      <AssetImage src={result.imageUrl} className="h-full w-full" imgClassName="object-contain" alt="生成结果" />
                    ) : (
                      "等待生成"
                    )}
                  </div>
                </section>
              </>
            )}
          </div>

          <div className="flex justify-end gap-2">
            {step !== "analyze" && (
              <Button variant="outline" onClick={() => setStep(step === "generate" ? "refine" : "analyze")}>
                上一步
              </Button>
            )}
            <Button variant="ghost" onClick={onClose}>
              取消
            </Button>
          </div>
          <RadixDialog.Close
            aria-label="关闭"
            className="absolute top-4 right-4 rounded-sm opacity-70 transition-opacity hover:opacity-100 focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none"
          >
            <X className="h-4 w-4" />
          </RadixDialog.Close>
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
