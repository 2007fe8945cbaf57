import { useEffect, useRef, useState, type ReactNode } from "react";
import { BookOpen, Loader2, Save, Upload, Wand2 } from "lucide-react";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { useSettings } from "../project/settingsMirror";
import { useCurrentChapterId, useCurrentStoryId, useStory, type Chapter, type Story } from "../project/storyMirror";
import { notify } from "../ui/notices/noticeStore";
import { Button, Textarea } from "../ui/primitives";
import { findChapter } from "./chapters";
import { ImportNovelDialog } from "./ImportNovelDialog";
import { useScriptStatus } from "./scriptStatus";
import { useIsGenerating } from "./storyboardMirror";
import { TakenOverBadge } from "./TakenOverBadge";
import { useQuietTimer } from "./useQuietTimer";

export const DEFAULT_AUTO_SAVE_SECONDS = 10;

/** The time of an auto-save as the header shows it: "2024年5月1日 20:05:09". */
export function formatAutoSaveTime(date: Date): string {
  return date.toLocaleString("zh-CN", {
    year: "numeric",
    month: "long",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
  });
}

interface Draft {
  storyId: string;
  chapterId: string;
  title: string;
  content: string;
  /** The stored values the texts were loaded from; edits elsewhere replace untouched texts. */
  baseTitle: string;
  baseContent: string;
}

function draftOf(storyId: string, c: Chapter): Draft {
  const title = c.title ?? "";
  const content = c.content ?? "";
  return { storyId, chapterId: c.id, title, content, baseTitle: title, baseContent: content };
}

function reconcile(d: Draft | null, storyId: string | null, c: Chapter | undefined): Draft | null {
  if (!storyId || !c) return null;
  if (!d || d.chapterId !== c.id) return draftOf(storyId, c);
  const title = c.title ?? "";
  const content = c.content ?? "";
  if (title === d.baseTitle && content === d.baseContent) return d;
  return {
    ...d,
    title: d.title === d.baseTitle ? title : d.title,
    content: d.content === d.baseContent ? content : d.content,
    baseTitle: title,
    baseContent: content,
  };
}

function saveDraft(d: Draft): Promise<boolean> {
  return call("story.updateChapter", {
    storyId: d.storyId,
    chapterId: d.chapterId,
    changes: { title: d.title, content: d.content },
  }).then(
    () => true,
    (err) => {
      log.error("[ChapterEditor] Failed to save chapter:", err);
      notify({ title: "保存失败", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
      return false;
    },
  );
}

function Centered({ children }: { children: ReactNode }) {
  return <div className="flex h-full flex-col items-center justify-center gap-3 text-muted-foreground">{children}</div>;
}

/** "章节编辑": the text of the current chapter and the start of its storyboard. */
export function ChapterEditor() {
  const storyId = useCurrentStoryId();
  const story = useStory(storyId);
  const chapterId = useCurrentChapterId();
  const chapter = findChapter(story?.chapters, chapterId);
  const autoSaveInterval = useSettings((s) => s?.autoSaveInterval);
  const isGenerating = useIsGenerating();
  const status = useScriptStatus();
  const [importOpen, setImportOpen] = useState(false);

  const [draft, setDraft] = useState<Draft | null>(() => reconcile(null, storyId, chapter));
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const storyRef = useRef<Story | undefined>(story);
  storyRef.current = story;

  const seconds = autoSaveInterval && autoSaveInterval > 0 ? autoSaveInterval : DEFAULT_AUTO_SAVE_SECONDS;
  const { restart: restartAutoSave, flush: flushAutoSave } = useQuietTimer(seconds * 1000, () => {
    const d = draftRef.current;
    if (!d) return;
    const stored = findChapter(storyRef.current?.chapters, d.chapterId);
    // A chapter deleted meanwhile is not brought back.
    if (!stored || (stored.title === d.title && stored.content === d.content)) return;
    void saveDraft(d).then((ok) => {
      if (!ok) return;
      call("settings.setLastAutoSaveTime", { lastAutoSaveTime: formatAutoSaveTime(new Date()) }).catch((err) =>
        log.error("[ChapterEditor] Failed to record the auto-save time:", err),
      );
    });
  });

  useEffect(() => {
    // The pending auto-save belongs to the chapter being left.
    if (draftRef.current && draftRef.current.chapterId !== chapter?.id) flushAutoSave();
    setDraft((d) => reconcile(d, storyId, chapter));
  }, [storyId, chapter, flushAutoSave]);

  if (!storyId) {
    return (
      <Centered>
        <BookOpen className="h-10 w-10 opacity-40" />
        <p>请选择一个故事开始</p>
      </Centered>
    );
  }

  if (!chapter || !draft || draft.chapterId !== chapter.id) {
    return (
      <Centered>
        <BookOpen className="h-10 w-10 opacity-40" />
        <p>请选择或创建一个章节进行编辑</p>
        <Button variant="outline" onClick={() => setImportOpen(true)}>
          <Upload />
          导入小说
        </Button>
        <ImportNovelDialog storyId={storyId} open={importOpen} onOpenChange={setImportOpen} />
      </Centered>
    );
  }

  const edit = (changes: Partial<Pick<Draft, "title" | "content">>) => {
    setDraft((d) => (d ? { ...d, ...changes } : d));
    restartAutoSave();
  };

  const save = () => {
    const d = draftRef.current;
    if (d) void saveDraft(d);
  };

  // The core checks the endpoint and the text, shows the storyboard screen and starts.
  const generate = () => {
    const d = draftRef.current;
    if (!d || isGenerating) return;
    call("storyboard.generateFromEditor", { chapterId: d.chapterId, text: d.content }).catch((err) =>
      log.error("[ChapterEditor] Failed to start the storyboard generation:", err),
    );
  };

  return (
    <div className="flex h-full flex-col gap-3 p-4" data-testid="chapter-editor">
      <div className="flex items-center gap-2">
        <span className="shrink-0 text-sm font-semibold text-muted-foreground">章节编辑</span>
        <span className="text-muted-foreground">/</span>
        <input
          aria-label="章节标题"
          data-testid="chapter-editor-title"
          value={draft.title}
          onChange={(e) => edit({ title: e.target.value })}
          onBlur={save}
          className="h-8 min-w-0 flex-1 rounded-md border border-transparent bg-transparent px-2 text-base font-semibold hover:border-input focus-visible:border-input focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none"
        />
        <TakenOverBadge status={status} />
        <Button size="sm" variant="secondary" disabled={isGenerating} onClick={generate}>
          {isGenerating ? <Loader2 className="animate-spin" /> : <Wand2 />}
          AI 生成分镜
        </Button>
        <Button size="sm" variant="outline" onClick={save}>
          <Save />
          保存
        </Button>
      </div>
      <Textarea
        aria-label="剧本内容"
        data-testid="chapter-editor-text"
        placeholder="在此输入剧本内容..."
        value={draft.content}
        onChange={(e) => edit({ content: e.target.value })}
        onBlur={save}
        className="min-h-0 flex-1 resize-none text-sm leading-relaxed"
      />
    </div>
  );
}
