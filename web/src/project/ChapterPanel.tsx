import { useState } from "react";
import { Plus } from "lucide-react";
import { call, type MethodName, type ParamsOf } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import { Button, ConfirmDialog } from "../ui/primitives";
import { ChapterTree } from "./ChapterTree";
import { RecentProjects } from "./RecentProjects";
import { useCurrentChapterId, useCurrentStoryId, useStory, type Chapter } from "./storyMirror";

/** Runs a chapter action; its failure is logged and shown. */
function act<M extends MethodName>(method: M, params: ParamsOf<M>): void {
  call(method, params).catch((err) => {
    log.error(`[ChapterPanel] ${method} failed:`, err);
    notify({ title: "操作失败", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
  });
}

export const NEW_CHAPTER_TITLE = "新章节";

/** The "章节" page of the left rail: recent projects above, the open project's chapters below. */
export function ChapterPanel() {
  const storyId = useCurrentStoryId();
  const story = useStory(storyId);
  const currentChapterId = useCurrentChapterId();
  const [deleting, setDeleting] = useState<Chapter | null>(null);

  const createChapter = (parentId?: string) => {
    if (!storyId) return;
    act("story.createChapter", parentId ? { storyId, title: NEW_CHAPTER_TITLE, parentId } : { storyId, title: NEW_CHAPTER_TITLE });
  };

  return (
    <div className="flex h-full flex-col gap-3 overflow-hidden p-2" data-testid="chapter-panel">
      <RecentProjects />
      <section className="flex min-h-0 flex-1 flex-col gap-1 border-t border-border pt-2">
        <div className="flex items-center justify-between px-1">
          <h3 className="text-xs font-semibold text-muted-foreground">章节</h3>
          <Button
            variant="ghost"
            size="icon"
            className="h-6 w-6"
            title="新建章节"
            aria-label="新建章节"
            data-testid="add-chapter"
            disabled={!story}
            onClick={() => createChapter()}
          >
            <Plus />
          </Button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto">
          {!story ? (
            <p className="px-2 py-4 text-center text-sm text-muted-foreground">未选择故事</p>
          ) : story.chapters.length === 0 ? (
            <p className="px-2 py-4 text-center text-sm text-muted-foreground">暂无章节</p>
          ) : (
            <ChapterTree
              chapters={story.chapters}
              currentChapterId={currentChapterId}
              select={(chapterId) => act("story.setCurrentChapter", { chapterId })}
              rename={(chapterId, title) => act("story.updateChapter", { storyId: story.id, chapterId, changes: { title } })}
              addChild={(parentId) => createChapter(parentId)}
              askDelete={setDeleting}
            />
          )}
        </div>
      </section>
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(open) => !open && setDeleting(null)}
        title="确认删除章节"
        text={`确定要删除 "${deleting?.title ?? ""}" 吗？此操作无法撤销。`}
        onConfirm={() => {
          if (story && deleting) act("story.deleteChapter", { storyId: story.id, chapterId: deleting.id });
        }}
      />
    </div>
  );
}
