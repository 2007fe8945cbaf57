// The projects of the home page, as a grid of cards or as a list of rows: the "新建项目"
// tile, then one item per project. Only the rows near the visible part of the scrolling page
// are rendered, so hundreds of projects cost no more than a screenful.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { Plus } from "lucide-react";
import type { Story } from "../../project/storyMirror";
import { genreLabel, type StylePreset } from "../../project/presets";
import { ProjectCard } from "./ProjectCard";
import { PROJECT_ROW_HEIGHT, ProjectRow } from "./ProjectRow";

export type ProjectView = "grid" | "list";

const GAP = 16;
const LIST_GAP = 8;
const MIN_CARD_WIDTH = 240;
const MAX_COLUMNS = 6;
const OVERSCAN_ROWS = 2;
/** Used before the grid has been laid out (and in environments without layout). */
const FALLBACK_WIDTH = 1024;

interface Layout {
  columns: number;
  rowHeight: number;
  firstRow: number;
  lastRow: number;
}

function columnsFor(width: number): number {
  return Math.max(1, Math.min(MAX_COLUMNS, Math.floor((width + GAP) / (MIN_CARD_WIDTH + GAP))));
}

function measure(grid: HTMLElement, scroller: HTMLElement | null, itemCount: number, view: ProjectView): Layout {
  const width = grid.clientWidth || FALLBACK_WIDTH;
  const columns = view === "list" ? 1 : columnsFor(width);
  const cardWidth = (width - GAP * (columns - 1)) / columns;
  const rowHeight = view === "list" ? PROJECT_ROW_HEIGHT + LIST_GAP : (cardWidth * 9) / 16 + GAP;
  const rows = Math.ceil(itemCount / columns);
  const viewTop = scroller?.getBoundingClientRect().top ?? 0;
  const viewHeight = scroller?.clientHeight || window.innerHeight || 800;
  // Where the visible band lies, measured from the grid's top edge.
  const offset = viewTop - grid.getBoundingClientRect().top;
  const firstRow = Math.max(0, Math.floor(offset / rowHeight) - OVERSCAN_ROWS);
  const lastRow = Math.min(rows - 1, Math.ceil((offset + viewHeight) / rowHeight) + OVERSCAN_ROWS);
  return { columns, rowHeight, firstRow, lastRow: Math.max(firstRow, lastRow) };
}

function sameLayout(a: Layout, b: Layout): boolean {
  return a.columns === b.columns && a.rowHeight === b.rowHeight && a.firstRow === b.firstRow && a.lastRow === b.lastRow;
}

export interface ProjectGridProps {
  view: ProjectView;
  stories: Story[];
  presets: StylePreset[];
  /** The scrolling element the grid sits in. */
  scrollRef: RefObject<HTMLElement | null>;
  onCreate: () => void;
  onOpen: (storyId: string) => void;
  onDelete: (storyId: string) => void;
}

export function ProjectGrid({ view, stories, presets, scrollRef, onCreate, onOpen, onDelete }: ProjectGridProps) {
  const gridRef = useRef<HTMLDivElement>(null);
  const itemCount = stories.length + 1;
  const [layout, setLayout] = useState<Layout>(() => {
    const columns = view === "list" ? 1 : columnsFor(FALLBACK_WIDTH);
    return { columns, rowHeight: 0, firstRow: 0, lastRow: view === "list" ? 15 : 3 };
  });

  const countRef = useRef(itemCount);
  countRef.current = itemCount;
  const viewRef = useRef(view);
  viewRef.current = view;
  const update = useCallback(() => {
    const grid = gridRef.current;
    if (!grid) return;
    const next = measure(grid, scrollRef.current, countRef.current, viewRef.current);
    setLayout((cur) => (sameLayout(cur, next) ? cur : next));
  }, [scrollRef]);

  useLayoutEffect(update, [update, itemCount, view]);

  useEffect(() => {
    const scroller = scrollRef.current;
    scroller?.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(update) : null;
    if (gridRef.current) observer?.observe(gridRef.current);
    if (scroller) observer?.observe(scroller);
    return () => {
      scroller?.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
      observer?.disconnect();
    };
  }, [scrollRef, update]);

  const genres = useMemo(() => {
    const byType = new Map<string, string>();
    for (const s of stories) if (!byType.has(s.type)) byType.set(s.type, s.type ? genreLabel(presets, s.type) : "");
    return byType;
  }, [stories, presets]);

  // Until the effect above has measured the new view, lay it out with the old rows' range.
  const { columns: measuredColumns, rowHeight, firstRow, lastRow } = layout;
  const columns = view === "list" ? 1 : measuredColumns;
  const rows = Math.ceil(itemCount / columns);
  const lastVisibleRow = Math.min(lastRow, rows - 1);
  const start = firstRow * columns;
  const end = Math.min(itemCount, (lastVisibleRow + 1) * columns);
  const padTop = rowHeight ? firstRow * rowHeight : 0;
  const padBottom = rowHeight ? Math.max(0, rows - 1 - lastVisibleRow) * rowHeight : 0;

  const list = view === "list";
  const Item = list ? ProjectRow : ProjectCard;
  const cells = [];
  for (let i = start; i < end; i++) {
    if (i === 0) {
      cells.push(
        <button
          key="__new"
          type="button"
          onClick={onCreate}
          data-testid="new-project-tile"
          style={list ? { height: PROJECT_ROW_HEIGHT } : undefined}
          className={
            "flex items-center justify-center gap-2 rounded-lg border-2 border-dashed border-border text-muted-foreground transition-colors hover:border-ring/60 hover:bg-accent/40 hover:text-foreground focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none " +
            (list ? "flex-row" : "aspect-video flex-col")
          }
        >
          <Plus className={list ? "h-5 w-5" : "h-8 w-8"} />
          <span className="text-sm font-medium">新建项目</span>
        </button>,
      );
      continue;
    }
    const story = stories[i - 1];
    cells.push(<Item key={story.id} story={story} genre={genres.get(story.type) ?? ""} onOpen={onOpen} onDelete={onDelete} />);
  }

  return (
    <div ref={gridRef} style={{ paddingTop: padTop, paddingBottom: padBottom }} data-testid="project-grid" data-view={view}>
      <div className="grid" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gap: list ? LIST_GAP : GAP }}>
        {cells}
      </div>
    </div>
  );
}
