import { useCallback, useMemo, useState } from "react";
import { AudioLines, Sparkles } from "lucide-react";
import { call, getMirror } from "../bridge";
import { log } from "../bridge/log";
import { useVirtualRows } from "../ui/useVirtualRows";
import { useCurrentChapterId, useCurrentStoryId, useStory } from "../project/storyMirror";
import { Button } from "../ui/primitives";
import { findChapter } from "./chapters";
import { EmptyStoryboard } from "./EmptyStoryboard";
import { GenerationCover } from "./GenerationCover";
import { NavigationStrip } from "./NavigationStrip";
import { PotentialAssetsDialog } from "./PotentialAssetsDialog";
import { ReplaceShotsDialog } from "./ReplaceShotsDialog";
import { useScriptStatus } from "./scriptStatus";
import { addManualShot, selectShot } from "./shotActions";
import { ShotList, shotRowHeight } from "./ShotList";
import { VideoPreviewDialog } from "./ShotVideoBox";
import { VideoEndpointChoices } from "./VideoEndpointChoices";
import { STORYBOARD_STORE, useChapterShots, useIsGenerating, useStoryboard } from "./storyboardMirror";
import { VoiceBatchPanel } from "./VoiceBatchPanel";
import { VoiceConsole } from "./VoiceConsole";
import { generateChapter, useAnyVoiceRunning, useAudioBatch } from "./voiceApi";

/** "总时长": the sum of the durations, without floating-point tails. */
export function totalSeconds(shots: Array<{ duration?: number }>): number {
  const sum = shots.reduce((acc, s) => acc + (typeof s.duration === "number" ? s.duration : 0), 0);
  return Math.round(sum * 10) / 10;
}

type ScreenGeneration =
  | { show: "suggestions" | "nothing" }
  /** Nothing started: the core asks first, this many shots hold media. */
  | { show: "question"; shotsWithMedia: number };

/**
 * Runs a generation from the storyboard screen with the chapter's stored text; says whether it
 * completed and left suggestions to look at, or was not started because shots hold media.
 */
async function generateFromScreen(chapterId: string, text: string, confirmed: boolean): Promise<ScreenGeneration> {
  let answer;
  try {
    answer = await call("storyboard.generateStoryboard", confirmed ? { chapterId, text, confirmed } : { chapterId, text });
  } catch (err) {
    log.error("[Storyboard] Storyboard generation failed:", err);
    return { show: "nothing" };
  }
  if (answer.status === "needsConfirmation") return { show: "question", shotsWithMedia: answer.shotsWithMedia ?? 0 };
  const s = getMirror(STORYBOARD_STORE).getState().state;
  const suggestions = s?.generationProgress === 100 && (s.suggestions?.[chapterId]?.length ?? 0) > 0;
  return { show: suggestions ? "suggestions" : "nothing" };
}

/** The storyboard of the current chapter: its shot cards, the strip beside them, generation. */
export function StoryboardScreen() {
  const storyId = useCurrentStoryId();
  const story = useStory(storyId);
  const chapterId = useCurrentChapterId();
  const chapter = findChapter(story?.chapters, chapterId);
  const shots = useChapterShots(chapter ? chapter.id : null);
  const isGenerating = useIsGenerating();
  const progress = useStoryboard((s) => s?.generationProgress ?? 0);
  const selectedShotId = useStoryboard((s) => s?.selectedShotId ?? null);
  const status = useScriptStatus();
  const [assetsOpen, setAssetsOpen] = useState(false);
  const [previewUrl, setPreviewUrl] = useState<string | null>(null);
  const [asking, setAsking] = useState<{ chapterId: string; text: string; shotsWithMedia: number } | null>(null);
  const list = useVirtualRows<HTMLDivElement>({ count: shots.length, rowHeight: shotRowHeight, overscan: 2 });
  const [voiceShotId, setVoiceShotId] = useState<string | null>(null);
  const [voiceWorkflowId, setVoiceWorkflowId] = useState<string | null>(null);
  const [startingBatch, setStartingBatch] = useState(false);
  const closeVoice = useCallback(() => setVoiceShotId(null), []);
  const shotIds = useMemo(() => shots.map((s) => s.id), [shots]);
  const batchActive = useAudioBatch((s) => s?.active === true);
  const lineRunning = useAnyVoiceRunning(shotIds);

  // The core loads a project's shots when the project opens.

  if (!chapter) {
    return (
      <div className="flex h-full items-center justify-center text-muted-foreground" data-testid="storyboard-screen">
        请选择一个章节以创建分镜
      </div>
    );
  }

  const text = chapter.content ?? "";
  const start = (chapterId: string, chapterText: string, confirmed: boolean) => {
    void generateFromScreen(chapterId, chapterText, confirmed).then((result) => {
      if (result.show === "suggestions") setAssetsOpen(true);
      else if (result.show === "question")
        setAsking({ chapterId, text: chapterText, shotsWithMedia: result.shotsWithMedia });
    });
  };
  const generate = () => {
    if (isGenerating) return;
    start(chapter.id, text, false);
  };

  return (
    <div className="@container relative flex h-full flex-col" data-testid="storyboard-screen">
      {shots.length === 0 ? (
        !isGenerating && (
          <EmptyStoryboard
            hasText={text.trim() !== ""}
            status={status}
            onAdd={() => addManualShot(chapter.id)}
            onGenerate={generate}
          />
        )
      ) : (
        <>
          <div className="flex h-11 shrink-0 items-center gap-4 border-b border-border px-4 text-sm whitespace-nowrap">
            <span data-testid="shot-count">分镜数: {shots.length}</span>
            <span data-testid="shot-total" className="text-muted-foreground">
              总时长: {totalSeconds(shots)}秒
            </span>
            <div className="flex-1" />
            <VideoEndpointChoices />
            <Button
              variant="outline"
              size="sm"
              title="一键生成语音"
              disabled={batchActive || lineRunning || startingBatch}
              onClick={() => {
                setStartingBatch(true);
                void generateChapter(chapter.id).finally(() => setStartingBatch(false));
              }}
            >
              <AudioLines />
              <span className="@max-[420px]:sr-only">一键生成语音</span>
            </Button>
            <Button variant="outline" size="sm" title="查看潜在素材" onClick={() => setAssetsOpen(true)}>
              <Sparkles />
              <span className="@max-[420px]:sr-only">查看潜在素材</span>
            </Button>
          </div>
          <div className="flex min-h-0 flex-1">
            <NavigationStrip
              shots={shots}
              chapterId={chapter.id}
              selectedShotId={selectedShotId}
              onJump={(index) => {
                list.scrollToIndex(index, { align: "center", smooth: true });
                selectShot(shots[index].id);
              }}
            />
            <ShotList
              shots={shots}
              chapterId={chapter.id}
              selectedShotId={selectedShotId}
              onSelect={selectShot}
              onPreview={setPreviewUrl}
              onVoice={setVoiceShotId}
              list={list}
            />
          </div>
        </>
      )}
      <VoiceBatchPanel />
      {isGenerating && <GenerationCover progress={progress} />}
      <VideoPreviewDialog url={previewUrl} onClose={() => setPreviewUrl(null)} />
      <VoiceConsole
        chapterId={chapter.id}
        shot={shots.find((s) => s.id === voiceShotId) ?? null}
        workflowId={voiceWorkflowId}
        onWorkflowChange={setVoiceWorkflowId}
        onClose={closeVoice}
      />
      <PotentialAssetsDialog chapterId={chapter.id} open={assetsOpen} onOpenChange={setAssetsOpen} />
      <ReplaceShotsDialog
        shotsWithMedia={asking?.shotsWithMedia ?? null}
        onClose={() => setAsking(null)}
        onConfirm={() => asking && start(asking.chapterId, asking.text, true)}
      />
    </div>
  );
}
