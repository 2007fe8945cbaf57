import { useState } from "react";
import { Sparkles } from "lucide-react";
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
import { useScriptStatus } from "./scriptStatus";
import { addManualShot, selectShot } from "./shotActions";
import { ShotList, shotRowHeight } from "./ShotList";
import { STORYBOARD_STORE, useChapterShots, useIsGenerating, useStoryboard } from "./storyboardMirror";

/** "总时长": the sum of the durations, without floating-point tails. */
export function totalSeconds(shots: Array<{ duration?: number }>): number {
  const sum = shots.reduce((acc, s) => acc + (typeof s.duration === "number" ? s.duration : 0), 0);
  return Math.round(sum * 10) / 10;
}

/**
 * Runs a generation from the storyboard screen with the chapter's stored text; true when it
 * completed and left suggestions to look at.
 */
async function generateFromScreen(chapterId: string, text: string): Promise<boolean> {
  try {
    await call("storyboard.generateStoryboard", { chapterId, text });
  } catch (err) {
    log.error("[Storyboard] Storyboard generation failed:", err);
    return false;
  }
  const s = getMirror(STORYBOARD_STORE).getState().state;
  return s?.generationProgress === 100 && (s.suggestions?.[chapterId]?.length ?? 0) > 0;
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
  const list = useVirtualRows<HTMLDivElement>({ count: shots.length, rowHeight: shotRowHeight, overscan: 2 });

  // The core loads a project's shots when the project opens.

  if (!chapter) {
    return (
      <div className="flex h-full items-center justify-center text-muted-foreground" data-testid="storyboard-screen">
        请选择一个章节以创建分镜
      </div>
    );
  }

  const text = chapter.content ?? "";
  const generate = () => {
    if (isGenerating) return;
    void generateFromScreen(chapter.id, text).then((show) => show && setAssetsOpen(true));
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
            <ShotList shots={shots} chapterId={chapter.id} selectedShotId={selectedShotId} onSelect={selectShot} list={list} />
          </div>
        </>
      )}
      {isGenerating && <GenerationCover progress={progress} />}
      <PotentialAssetsDialog chapterId={chapter.id} open={assetsOpen} onOpenChange={setAssetsOpen} />
    </div>
  );
}
