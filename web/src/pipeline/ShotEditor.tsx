// "分镜详情": the selected shot's first frame, end frame and video on tabs, and the generation
// settings below them. Everything it shows comes from the stores; it keeps only what is typed
// and chosen for the next generation.
import { useEffect, useMemo, useState } from "react";
import { Dices } from "lucide-react";
import { useAssetStorage, type Asset, type Character, type Scene } from "../assets/assetMirror";
import type { PickerShot } from "../assets/pickerEntries";
import { useAllResources } from "../assets/resourceMirror";
import { call, useStoreMirror } from "../bridge";
import { log } from "../bridge/log";
import { useSettings } from "../project/settingsMirror";
import { useCurrentStoryId, useStory } from "../project/storyMirror";
import { Input, SegmentedTabs, Select } from "../ui/primitives";
import { FrameTab, type GenerationChoice } from "./FrameTab";
import type { FrameOptions } from "./framesApi";
import { frameAspect } from "./frameTexts";
import { useStoryboard, type Shot } from "./storyboardMirror";
import { useShotDraft } from "./useShotDraft";
import { useVideoOptions, type VideoOptions } from "./videoApi";
import { VideoTab } from "./VideoTab";

type EditorTab = "start" | "end" | "video";

const TABS: { id: EditorTab; label: string }[] = [
  { id: "start", label: "首帧" },
  { id: "end", label: "尾帧" },
  { id: "video", label: "视频" },
];

export const DEFAULT_STEPS = 10;
export const DEFAULT_DENOISE = 1;

const noShots: Record<string, Shot[]> = {};
const noCharacters: Character[] = [];
const noScenes: Scene[] = [];

/** The selected shot, looked up in every chapter. */
export function findShot(shots: Record<string, Shot[]>, shotId: string | null): { chapterId: string; shot: Shot } | null {
  if (!shotId) return null;
  for (const [chapterId, list] of Object.entries(shots)) {
    const shot = list.find((s) => s.id === shotId);
    if (shot) return { chapterId, shot };
  }
  return null;
}

/** The image endpoints, workflows and takeovers the core offers for a shot's frames. */
function useFrameOptions(chapterId: string, shotId: string): FrameOptions | null {
  const [options, setOptions] = useState<FrameOptions | null>(null);
  // The answer rests on the endpoints, the default endpoint, the function mappings and the
  // installed workflows: a change of any asks again.
  const configs = useSettings((s) => s?.apiConfigs);
  const defaultConfig = useSettings((s) => s?.defaultComfyUiImageConfigId);
  const mappings = useStoreMirror("api-mappings", (s) => s?.mappings);
  const plugins = useStoreMirror("plugin-storage", (s) => s?.dynamicWorkflows);
  const custom = useStoreMirror("plugin-storage", (s) => s?.customWorkflows);
  useEffect(() => {
    let live = true;
    call("frames.options", { chapterId, shotId })
      .then((o) => live && setOptions(o))
      .catch((err) => log.error("[ShotEditor] frames.options failed:", err));
    return () => {
      live = false;
    };
  }, [chapterId, shotId, configs, defaultConfig, mappings, plugins, custom]);
  return options;
}

function SettingsBox({
  options,
  videoOptions,
  videoConfigId,
  onVideoConfig,
  choice,
  onChoice,
  onSeed,
  onSteps,
  onDenoise,
}: {
  options: FrameOptions | null;
  videoOptions: VideoOptions | null;
  videoConfigId: string;
  onVideoConfig: (configId: string) => void;
  choice: GenerationChoice;
  onChoice: (c: Partial<GenerationChoice>) => void;
  onSeed: (seed: number) => void;
  onSteps: (steps: number) => void;
  onDenoise: (denoise: number) => void;
}) {
  const [seedText, setSeedText] = useState(String(choice.seed));
  const [seedFocused, setSeedFocused] = useState(false);
  // A generation writes the seed it used; the field follows unless the user is typing.
  useEffect(() => {
    if (!seedFocused) setSeedText(String(choice.seed));
  }, [choice.seed, seedFocused]);

  return (
    <div className="flex flex-col gap-3 rounded-lg border border-border bg-card p-3" data-testid="shot-settings">
      <div className="flex flex-col gap-1">
        <label className="text-xs font-medium text-muted-foreground" htmlFor="shot-image-endpoint">
          图片生成接口
        </label>
        <Select
          id="shot-image-endpoint"
          value={choice.configId}
          onValueChange={(configId) => onChoice({ configId })}
          options={(options?.endpoints ?? []).map((e) => ({ value: e.id, label: e.name }))}
          placeholder="选择接口"
        />
      </div>
      <div className="flex flex-col gap-1">
        <label className="text-xs font-medium text-muted-foreground" htmlFor="shot-video-endpoint">
          视频生成接口
        </label>
        <Select
          id="shot-video-endpoint"
          value={videoConfigId}
          onValueChange={onVideoConfig}
          options={(videoOptions?.endpoints ?? []).map((e) => ({ value: e.id, label: e.name }))}
          placeholder="选择接口"
        />
      </div>
      <div className="flex flex-col gap-1">
        <label className="text-xs font-medium text-muted-foreground" htmlFor="shot-seed">
          随机种子
        </label>
        <div className="flex gap-1">
          <Input
            id="shot-seed"
            type="number"
            step={1}
            className="h-8"
            value={seedText}
            onFocus={() => setSeedFocused(true)}
            onBlur={() => setSeedFocused(false)}
            onChange={(e) => {
              setSeedText(e.target.value);
              const n = Number(e.target.value);
              if (e.target.value.trim() !== "" && Number.isInteger(n)) onSeed(n);
            }}
          />
          <button
            type="button"
            title="随机生成"
            aria-label="随机生成"
            onClick={() => onSeed(Math.floor(Math.random() * 1_000_000))}
            className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md border border-input text-muted-foreground hover:bg-accent hover:text-foreground"
          >
            <Dices className="h-4 w-4" />
          </button>
        </div>
      </div>
      <label className="flex flex-col gap-1 text-xs font-medium text-muted-foreground">
        迭代步数: {choice.steps}
        <input
          type="range"
          min={10}
          max={50}
          step={1}
          value={choice.steps}
          onChange={(e) => onSteps(Number(e.target.value))}
          className="accent-blue-500"
        />
      </label>
      <label className="flex flex-col gap-1 text-xs font-medium text-muted-foreground">
        重绘幅度 (Denoise): {choice.denoise}
        <input
          type="range"
          min={0.1}
          max={1}
          step={0.05}
          value={choice.denoise}
          onChange={(e) => onDenoise(Math.round(Number(e.target.value) * 100) / 100)}
          className="accent-blue-500"
        />
      </label>
    </div>
  );
}

function ShotEditorBody({ chapterId, shot, allShots }: { chapterId: string; shot: Shot; allShots: Shot[] }) {
  const draft = useShotDraft(chapterId, shot);
  const view = draft.view;
  const options = useFrameOptions(chapterId, shot.id);
  const videoOptions = useVideoOptions();
  const [tab, setTab] = useState<EditorTab>("start");
  const [picked, setPicked] = useState<{ configId?: string; workflowId?: string; ignoreStartFrame: boolean }>({ ignoreStartFrame: false });
  const [pickedVideoConfigId, setPickedVideoConfigId] = useState<string | null>(null);
  const videoConfigId = pickedVideoConfigId ?? videoOptions?.videoConfigId ?? "";

  const storyId = useCurrentStoryId();
  const story = useStory(storyId);
  const characters = useAssetStorage((s) => s?.characters ?? noCharacters);
  const scenes = useAssetStorage((s) => s?.scenes ?? noScenes);
  const resources = useAllResources();
  const assets = useMemo<Asset[]>(() => [...characters, ...scenes], [characters, scenes]);
  const otherShots = useMemo<PickerShot[]>(() => allShots.filter((s) => s.id !== shot.id), [allShots, shot.id]);
  const sources = useMemo(() => ({ scenes, resources, shots: allShots }), [scenes, resources, allShots]);

  const choice: GenerationChoice = {
    seed: typeof view.seed === "number" ? view.seed : -1,
    steps: typeof view.steps === "number" ? view.steps : DEFAULT_STEPS,
    denoise: typeof view.denoise === "number" ? view.denoise : DEFAULT_DENOISE,
    configId: picked.configId ?? options?.defaultConfigId ?? "",
    workflowId: picked.workflowId ?? options?.defaultWorkflowId ?? "",
    ignoreStartFrame: picked.ignoreStartFrame,
  };
  const onChoice = (c: Partial<GenerationChoice>) => {
    const { seed, steps, denoise, ...rest } = c;
    const shotChanges: Partial<Shot> = {};
    if (seed !== undefined) shotChanges.seed = seed;
    if (steps !== undefined) shotChanges.steps = steps;
    if (denoise !== undefined) shotChanges.denoise = denoise;
    if (Object.keys(shotChanges).length) draft.edit(shotChanges);
    if (Object.keys(rest).length) setPicked((p) => ({ ...p, ...rest }));
  };

  const frameTab = (frame: "start" | "end") => (
    <FrameTab
      chapterId={chapterId}
      frame={frame}
      draft={draft}
      options={options}
      choice={choice}
      onChoice={onChoice}
      aspect={frameAspect(story?.aspectRatio)}
      projectId={storyId ?? undefined}
      characters={characters}
      assets={assets}
      sources={sources}
      otherShots={otherShots}
    />
  );

  return (
    <div className="@container flex flex-col gap-3" data-testid="shot-editor" data-shot-id={shot.id}>
      <div className="flex items-baseline justify-between gap-2">
        <h2 className="text-sm font-semibold">分镜详情</h2>
        <span className="text-xs text-muted-foreground" data-testid="shot-editor-sequence">
          分镜 #{shot.sequence}
        </span>
      </div>
      <SegmentedTabs tabs={TABS} value={tab} onChange={setTab} label="分镜详情" panelClassName="pt-3">
        {tab === "video" ? (
          <VideoTab chapterId={chapterId} draft={draft} options={videoOptions} configId={videoConfigId} aspect={frameAspect(story?.aspectRatio)} />
        ) : (
          // Each frame tab is made anew: its prompt is loaded from the shot with the edits not yet written.
          <div key={tab}>{frameTab(tab)}</div>
        )}
      </SegmentedTabs>
      <SettingsBox
        options={options}
        videoOptions={videoOptions}
        videoConfigId={videoConfigId}
        onVideoConfig={setPickedVideoConfigId}
        choice={choice}
        onChoice={onChoice}
        onSeed={(seed) => onChoice({ seed })}
        onSteps={(steps) => onChoice({ steps })}
        onDenoise={(denoise) => onChoice({ denoise })}
      />
    </div>
  );
}

/** The shot editor of the detail area; it follows the selected shot. */
export function ShotEditor() {
  const shots = useStoryboard((s) => s?.shots ?? noShots);
  const selectedShotId = useStoryboard((s) => s?.selectedShotId ?? null);
  const found = findShot(shots, selectedShotId);
  const allShots = useMemo(() => Object.values(shots).flat(), [shots]);
  if (!found) {
    return (
      <div className="flex h-full items-center justify-center p-4 text-sm text-muted-foreground" data-testid="shot-editor-empty">
        选择一个分镜以查看详情
      </div>
    );
  }
  // A new shot starts the editor afresh: its texts and choices are loaded from that shot.
  return <ShotEditorBody key={found.shot.id} chapterId={found.chapterId} shot={found.shot} allShots={allShots} />;
}
