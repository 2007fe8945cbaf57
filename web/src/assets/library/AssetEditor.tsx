// "角色详情" / "场景详情": the selected asset's pictures, reference voice, fields and generation.
// The record shown is the stored one with the user's pending changes on top (useAssetEdits);
// the running state of a generation is its task in the task list.
import { useMemo, useRef, useState } from "react";
import { Loader2, Sparkles } from "lucide-react";
import { call } from "../../bridge";
import { log } from "../../bridge/log";
import { useCurrentStoryId, useStory, type Chapter } from "../../project/storyMirror";
import { useStoryboard, type Shot } from "../../pipeline/storyboardMirror";
import { notify } from "../../ui/notices/noticeStore";
import { Button, Input, SegmentedTabs, Select, Textarea } from "../../ui/primitives";
import { AssetPicker, type PickKind } from "../AssetPicker";
import { useAssetStorage, type Character, type Scene } from "../assetMirror";
import type { ShotFrame } from "../pickerEntries";
import { useAllResources } from "../resourceMirror";
import {
  CHARACTER_TYPE_OPTIONS,
  SCENE_TYPE_OPTIONS,
  sceneAspect,
  TIME_OF_DAY_OPTIONS,
  VIEW_TAB_LABELS,
  VIEWS,
  type AssetKind,
  type View,
} from "./assetLabels";
import type { AssetRecord } from "./assetEdits";
import { uploadAssetFile } from "./assetUpload";
import { EditorImage } from "./EditorImage";
import { EndpointSelect, Field, NumberField, SeedField, Slider, useComfyEndpoints, WorkflowSelect } from "./GenerationFields";
import { useAssetEdits } from "./useAssetEdits";
import { runningViewTask, startGeneration, viewOfStep } from "./viewGeneration";
import { VoiceRow } from "./VoiceRow";

/** The picture "AI 重绘" works on, and how its result is taken. */
export interface RegenerateTarget {
  kind: AssetKind;
  imageUrl: string;
  /** Makes the result that picture of the asset; resolves false when it could not be saved (the user was told). */
  accept: (imageUrl: string) => Promise<boolean>;
}

export interface AssetEditorProps {
  /** "AI 重绘" on a picture: a scene's single picture counts as its front. */
  onRegenerate?: (view: View, target: RegenerateTarget) => void;
}

const noCharacters: Character[] = [];
const noScenes: Scene[] = [];
const VIEW_TABS = VIEWS.map((id) => ({ id, label: VIEW_TAB_LABELS[id] }));
const ignoreRegenerate = () => {};

/** The detail area's asset editor; the hint when nothing (or nothing that exists) is selected. */
export function AssetEditor({ onRegenerate = ignoreRegenerate }: AssetEditorProps) {
  const id = useAssetStorage((s) => s?.currentAssetId ?? null);
  const type = useAssetStorage((s) => s?.currentAssetType ?? null);
  const characters = useAssetStorage((s) => s?.characters ?? noCharacters);
  const scenes = useAssetStorage((s) => s?.scenes ?? noScenes);
  const kind: AssetKind | null = type === "character" || type === "scene" ? type : null;
  const record = kind && id ? (kind === "character" ? characters : scenes).find((a) => a.id === id) : undefined;
  if (!kind || !record) {
    return <p className="py-8 text-center text-sm text-muted-foreground" data-testid="asset-editor-empty">选择一个资源查看详情</p>;
  }
  return <AssetEditorBody kind={kind} stored={record} onRegenerate={onRegenerate} />;
}

/** Every shot of the project's chapters, sub-chapters included. */
function projectShots(chapters: Chapter[] | undefined, shots: Record<string, Shot[]> | undefined): Shot[] {
  const out: Shot[] = [];
  const walk = (list: Chapter[] | undefined) => {
    for (const c of list ?? []) {
      out.push(...(shots?.[c.id] ?? []));
      walk(c.children);
    }
  };
  walk(chapters);
  return out;
}

/** The picture a pick of the scene chooser stands for. */
export function pickedSceneImage(
  id: string,
  kind: PickKind,
  frame: ShotFrame | undefined,
  sources: { resources: { id: string; url: string }[]; scenes: Scene[]; shots: Shot[] },
): string | undefined {
  if (kind === "resource") return sources.resources.find((r) => r.id === id)?.url;
  if (kind === "asset") return sources.scenes.find((s) => s.id === id)?.imageUrl;
  const shot = sources.shots.find((s) => s.id === id);
  if (!shot) return undefined;
  if (frame === "end" && shot.endFrameImageUrl) return shot.endFrameImageUrl;
  return shot.startFrameImageUrl || shot.imageUrl || shot.videoUrl || undefined;
}

function AssetEditorBody({
  kind,
  stored,
  onRegenerate,
}: {
  kind: AssetKind;
  stored: AssetRecord;
  onRegenerate: NonNullable<AssetEditorProps["onRegenerate"]>;
}) {
  const storyId = useCurrentStoryId();
  const story = useStory(storyId);
  const ratio = story?.aspectRatio;
  const { shown, setField, setImage, setParams, acceptImage, save } = useAssetEdits(kind, stored, ratio);
  const record = shown.record;
  const task = useAssetStorage((s) => runningViewTask(s?.tasks, stored.id));
  const allScenes = useAssetStorage((s) => s?.scenes ?? noScenes);
  const storyboardShots = useStoryboard((s) => s?.shots);
  const resources = useAllResources();
  const { defaultId } = useComfyEndpoints();

  const [view, setView] = useState<View>("front");
  const [configId, setConfigId] = useState<string | null>(null);
  const [workflowId, setWorkflowId] = useState("");
  const [sideBackWorkflowId, setSideBackWorkflowId] = useState("");
  const [uploading, setUploading] = useState<View | "voice" | null>(null);
  const [choosing, setChoosing] = useState(false);
  const [starting, setStarting] = useState(false);
  const startingRef = useRef(false);

  const endpoint = configId ?? defaultId;
  const running = !!task || starting;
  const character = kind === "character";
  const generatingView: View | undefined = task ? (character ? (viewOfStep(task.currentStep) ?? view) : "front") : undefined;
  const scenesOfProject = useMemo(() => allScenes.filter((s) => s.storyId === storyId), [allScenes, storyId]);
  const shots = useMemo(() => projectShots(story?.chapters, storyboardShots), [story?.chapters, storyboardShots]);

  const changeImage = (v: View, url: string) => {
    setImage(v, url);
    void save();
  };

  const upload = async (target: View | "voice", file: File) => {
    setUploading(target);
    try {
      const url = await uploadAssetFile(storyId, file, target === "voice" ? "audio" : "image");
      if (!url) return;
      if (target === "voice") {
        setField("audioUrl", url);
        setField("audioFilename", file.name);
        void save();
      } else changeImage(target, url);
    } finally {
      setUploading(null);
    }
  };

  const generate = async (start: () => Promise<string>) => {
    if (task || startingRef.current) return;
    if (!record.prompt?.trim()) {
      notify({ title: "请输入提示词", text: "提示词不能为空", variant: "destructive" });
      return;
    }
    startingRef.current = true;
    setStarting(true);
    try {
      // The job reads the stored record: what is typed goes there first.
      if (!(await save())) return;
      await start();
    } catch (err) {
      log.error("[AssetEditor] generation could not start:", err);
      notify({ title: "生成失败", text: err instanceof Error ? err.message || "未知错误" : "未知错误", variant: "destructive" });
    } finally {
      startingRef.current = false;
      setStarting(false);
    }
  };

  const choice = { configId: endpoint || undefined, workflowId };
  const generateView = (v: View) =>
    generate(() => startGeneration("assets.generateView", { characterId: stored.id, view: v, ...choice, sideBackWorkflowId }));
  const generateAll = () => generate(() => startGeneration("assets.generateAllViews", { characterId: stored.id, ...choice, sideBackWorkflowId }));
  const generateScene = () => generate(() => startGeneration("assets.generateSceneImage", { sceneId: stored.id, ...choice }));

  const cancel = () => {
    if (!task) return;
    call("assets.cancelTask", { taskId: task.id }).catch((err) => log.error("[AssetEditor] cancelTask failed:", err));
    notify({ title: "已取消", text: "正在取消生成任务..." });
  };

  const imageOf = (v: View) => (character ? shown.images[v] : (record.imageUrl ?? ""));
  const image = (v: View, aspect: string) => (
    <EditorImage
      src={imageOf(v)}
      aspect={aspect}
      generating={generatingView === v}
      uploading={uploading === v}
      onRegenerate={() => onRegenerate(v, { kind, imageUrl: imageOf(v), accept: (url) => acceptImage(v, url) })}
      onUpload={(f) => void upload(v, f)}
      onClear={() => changeImage(v, "")}
      onChoose={character ? undefined : () => setChoosing(true)}
    />
  );

  return (
    <div className="flex flex-col gap-3" data-testid="asset-editor" onPointerLeave={() => void save()}>
      <h3 className="text-sm font-semibold">{character ? "角色详情" : "场景详情"}</h3>

      {running && (
        // Stays in view over the fields while the editor scrolls.
        <div
          className="sticky top-0 z-10 flex flex-col items-center gap-1 rounded-md border border-border bg-black/85 p-3 text-center text-white shadow-lg"
          data-testid="generation-overlay"
          role="status"
        >
          <span className="flex items-center gap-2 text-sm font-medium">
            <Loader2 className="h-4 w-4 animate-spin" />
            正在生成中...
          </span>
          <span className="text-xs">请耐心等待，生成过程中请勿关闭窗口或切换页面</span>
          <span className="text-[11px] opacity-80">生成可能需要 1-3 分钟，请保持网络连接</span>
        </div>
      )}

      {character ? (
        <SegmentedTabs tabs={VIEW_TABS} value={view} onChange={setView} label="视图" className="flex flex-col gap-2">
          <div className="mx-auto w-full max-w-[240px]">{image(view, "9 / 16")}</div>
        </SegmentedTabs>
      ) : (
        image("front", sceneAspect(ratio))
      )}

      {character && (
        <VoiceRow
          audioUrl={(record as Character).audioUrl ?? ""}
          audioFilename={(record as Character).audioFilename ?? ""}
          uploading={uploading === "voice"}
          onUpload={(f) => void upload("voice", f)}
          onDelete={() => {
            setField("audioUrl", "");
            setField("audioFilename", "");
            void save();
          }}
        />
      )}

      <Field label="名称" htmlFor="asset-name">
        <Input id="asset-name" className="h-8" value={record.name ?? ""} onChange={(e) => setField("name", e.target.value)} />
      </Field>
      <Field label="类型" htmlFor="asset-type">
        <Select
          id="asset-type"
          value={record.type ?? ""}
          onValueChange={(v) => setField("type", v)}
          options={character ? CHARACTER_TYPE_OPTIONS : SCENE_TYPE_OPTIONS}
          placeholder="选择类型"
        />
      </Field>
      {!character && (
        <Field label="时间" htmlFor="asset-time">
          <Select
            id="asset-time"
            value={(record as Scene).timeOfDay ?? "day"}
            onValueChange={(v) => setField("timeOfDay", v)}
            options={TIME_OF_DAY_OPTIONS}
          />
        </Field>
      )}
      <Field label="生成提示词 (Prompt)" htmlFor="asset-prompt">
        <Textarea
          id="asset-prompt"
          placeholder="输入中文提示词..."
          className="min-h-[80px]"
          value={record.prompt ?? ""}
          onChange={(e) => setField("prompt", e.target.value)}
        />
      </Field>

      <div className="flex flex-col gap-3 rounded-md border border-border p-3" data-testid="asset-settings">
        <span className="text-xs font-semibold">图片生成参数配置</span>
        <EndpointSelect id="asset-endpoint" value={endpoint} onChange={setConfigId} />
        <WorkflowSelect
          id="asset-workflow"
          label={character ? "正面视图工作流 (文生图)" : "生成工作流"}
          use={character ? "characterFront" : "scene"}
          defaultLabel="默认标准工作流"
          value={workflowId}
          onChange={setWorkflowId}
        />
        {character && (
          <WorkflowSelect
            id="asset-side-back-workflow"
            label="侧/背面视图工作流 (图生图)"
            use="sideAndBackViews"
            defaultLabel="默认多角度工作流"
            value={sideBackWorkflowId}
            onChange={setSideBackWorkflowId}
          />
        )}
        <div className="grid grid-cols-2 gap-2">
          <NumberField id="asset-width" label="宽度 (px)" value={shown.params.width} onChange={(width) => setParams({ width })} />
          <NumberField id="asset-height" label="高度 (px)" value={shown.params.height} onChange={(height) => setParams({ height })} />
        </div>
        <Slider
          label="迭代步数 (Steps)"
          min={1}
          max={50}
          step={1}
          value={shown.params.steps}
          shown={String(shown.params.steps)}
          onChange={(steps) => setParams({ steps })}
        />
        <Slider
          label="重绘幅度 (Denoise)"
          min={0}
          max={1}
          step={0.01}
          value={shown.params.denoise}
          shown={shown.params.denoise.toFixed(2)}
          onChange={(denoise) => setParams({ denoise })}
        />
        <SeedField id="asset-seed" value={shown.params.seed} onChange={(seed) => setParams({ seed })} />
      </div>

      {running ? (
        <Button variant="destructive" onClick={cancel} disabled={!task}>
          <Loader2 className="animate-spin" />
          取消生成
        </Button>
      ) : character ? (
        <div className="flex flex-col gap-2">
          <Button variant="secondary" onClick={() => void generateView(view)}>
            <Sparkles />
            生成单张 ({VIEW_TAB_LABELS[view]})
          </Button>
          <Button onClick={() => void generateAll()}>
            <Sparkles />
            一键生成三视图
          </Button>
        </div>
      ) : (
        <Button onClick={() => void generateScene()}>
          <Sparkles />
          生成图片
        </Button>
      )}

      {!character && (
        <AssetPicker
          title="选择场景图片"
          trigger={null}
          open={choosing}
          onOpenChange={setChoosing}
          assets={scenesOfProject}
          selectedIds={[stored.id]}
          allowShots
          shots={shots}
          projectId={storyId ?? undefined}
          onSelect={(pickId, pickKind, extra) => {
            const url = pickedSceneImage(pickId, pickKind, extra?.frame, { resources, scenes: allScenes, shots });
            if (!url) return;
            changeImage("front", url);
            notify({ title: "已更新场景图片" });
          }}
        />
      )}
    </div>
  );
}
