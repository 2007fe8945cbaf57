// The screen shown while no project is open.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { FolderOpen, LayoutGrid, List, Plus, Search } from "lucide-react";
import { call } from "../../bridge";
import { log } from "../../bridge/log";
import { CreateProjectDialog } from "../../project/CreateProjectDialog";
import { openProject } from "../../project/switchProject";
import { usePresets } from "../../project/presets";
import { useStories } from "../../project/storyMirror";
import { Button, ConfirmDialog, Input } from "../primitives";
import { ArticleColumns } from "./ArticleColumns";
import { scheduleFirstPaintSave } from "./firstPaint";
import { BannerCarousel } from "./BannerCarousel";
import { HomeHeader } from "./HomeHeader";
import { chooseProjectView, useProjectView } from "./homeMirror";
import { ProjectGrid } from "./ProjectGrid";
import { filterStories } from "./projectFilter";

const VIEW_BUTTONS = [
  { id: "grid", label: "网格视图", Icon: LayoutGrid },
  { id: "list", label: "列表视图", Icon: List },
] as const;

interface ProjectsSectionProps {
  scrollRef: RefObject<HTMLElement | null>;
  /** The whole page, whose drawing the next start shows first. */
  pageRef: RefObject<HTMLElement | null>;
  onCreate: () => void;
  onOpen: (storyId: string) => void;
  onDelete: (storyId: string) => void;
}

/** Heading, search and grid; a keystroke re-renders this part of the page only. */
const ProjectsSection = memo(function ProjectsSection({ scrollRef, pageRef, onCreate, onOpen, onDelete }: ProjectsSectionProps) {
  const stories = useStories();
  const presets = usePresets();
  const view = useProjectView();
  const [query, setQuery] = useState("");
  const listed = useMemo(() => filterStories(stories, query), [stories, query]);
  // The unfiltered page is what the next start shows first.
  useEffect(() => (query === "" ? scheduleFirstPaintSave(() => pageRef.current) : undefined), [stories, query, view, pageRef]);

  return (
    <>
      <div className="mt-8 mb-4 flex items-center gap-4">
        <h2 className="text-lg font-semibold">
          我的项目{" "}
          <span className="ml-1 text-sm font-normal text-muted-foreground" data-testid="project-count">
            {listed.length}
          </span>
        </h2>
        <div className="relative ml-auto w-64">
          <Search className="pointer-events-none absolute top-1/2 left-2.5 h-4 w-4 -translate-y-1/2 text-muted-foreground" />
          <Input
            className="pl-8"
            placeholder="搜索项目..."
            aria-label="搜索项目"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        </div>
        <div className="flex gap-1">
          {VIEW_BUTTONS.map(({ id, label, Icon }) => (
            <Button
              key={id}
              variant={view === id ? "secondary" : "ghost"}
              size="icon"
              aria-label={label}
              title={label}
              aria-pressed={view === id}
              onClick={() => chooseProjectView(id)}
            >
              <Icon />
            </Button>
          ))}
        </div>
      </div>
      <ProjectGrid
        view={view}
        stories={listed}
        presets={presets}
        scrollRef={scrollRef}
        onCreate={onCreate}
        onOpen={onOpen}
        onDelete={onDelete}
      />
    </>
  );
});

export function HomePage() {
  const [createOpen, setCreateOpen] = useState(false);
  const [createResetKey, setCreateResetKey] = useState(0);
  const [deleteId, setDeleteId] = useState<string | null>(null);
  const scrollRef = useRef<HTMLElement>(null);
  const pageRef = useRef<HTMLDivElement>(null);

  const open = useCallback((storyId: string) => void openProject(storyId), []);
  const askDelete = useCallback((storyId: string) => setDeleteId(storyId), []);
  const createFresh = useCallback(() => {
    setCreateResetKey((k) => k + 1);
    setCreateOpen(true);
  }, []);

  const confirmDelete = () => {
    if (!deleteId) return;
    call("story.deleteStory", { storyId: deleteId }).catch((err) => log.error("[Home] Failed to delete project:", err));
  };

  return (
    <div ref={pageRef} className="flex h-full flex-col" data-testid="home-page">
      <HomeHeader />
      <div className="flex min-h-0 flex-1">
        <aside className="flex w-56 shrink-0 flex-col gap-2 border-r border-border p-4">
          <Button className="w-full" onClick={() => setCreateOpen(true)}>
            <Plus />
            新建项目
          </Button>
          <div className="flex items-center gap-2 rounded-md bg-secondary px-3 py-2 text-sm font-medium">
            <FolderOpen className="h-4 w-4" />
            我的项目
          </div>
        </aside>

        <main ref={scrollRef} className="min-w-0 flex-1 overflow-y-auto p-6">
          <div className="grid h-[220px] grid-cols-2 gap-6">
            <BannerCarousel />
            <ArticleColumns />
          </div>
          <ProjectsSection scrollRef={scrollRef} pageRef={pageRef} onCreate={createFresh} onOpen={open} onDelete={askDelete} />
        </main>
      </div>

      <CreateProjectDialog open={createOpen} onOpenChange={setCreateOpen} mode="home" resetKey={createResetKey} />
      <ConfirmDialog
        open={deleteId !== null}
        onOpenChange={(open) => !open && setDeleteId(null)}
        title="确认删除项目"
        text="确定要删除这个项目吗？此操作无法撤销，所有相关数据都将丢失。"
        onConfirm={confirmDelete}
      />
    </div>
  );
}
