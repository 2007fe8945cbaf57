// The projects of the home page, as a grid of cards or as a list of rows: the "新建项目"
// tile, then one item per project. Only the rows near the visible part of the scrolling page
// are rendered, so hundreds of projects cost no more than a screenful.
import { useMemo, type RefObject } from "react";
import { Plus } from "lucide-react";
import type { Story } from "../../project/storyMirror";
import { genreLabel, type StylePreset } from "../../project/presets";
import { fitCards, useVirtualRows } from "../useVirtualRows";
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

const fit = (width: number) => fitCards(width || FALLBACK_WIDTH, { minWidth: MIN_CARD_WIDTH, gap: GAP, max: MAX_COLUMNS });
const gridColumns = (width: number) => fit(width).columns;
/** A row of 16:9 cards and the gap below it. */
const gridRowHeight = (width: number) => (fit(width).cardWidth * 9) / 16 + GAP;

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
  const list = view === "list";
  const itemCount = stories.length + 1;
  const rows = useVirtualRows<HTMLDivElement>({
    count: itemCount,
    columns: list ? 1 : gridColumns,
    rowHeight: list ? PROJECT_ROW_HEIGHT + LIST_GAP : gridRowHeight,
    overscan: OVERSCAN_ROWS,
    scroller: scrollRef,
  });

  const genres = useMemo(() => {
    const byType = new Map<string, string>();
    for (const s of stories) if (!byType.has(s.type)) byType.set(s.type, s.type ? genreLabel(presets, s.type) : "");
    return byType;
  }, [stories, presets]);

  // The rows drawn sit in normal flow between two paddings that stand for the rows that are
  // not, so the page is drawn as plain markup (the saved first paint copies it).
  const { columns, rowHeight } = rows;
  const firstRow = rows.rows[0]?.index ?? 0;
  const lastRow = rows.rows.at(-1)?.index ?? -1;
  const start = firstRow * columns;
  const end = Math.min(itemCount, (lastRow + 1) * columns);
  const padTop = firstRow * rowHeight;
  const padBottom = Math.max(0, rows.totalHeight - (lastRow + 1) * rowHeight);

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
    <div ref={rows.ref} style={{ paddingTop: padTop, paddingBottom: padBottom }} data-testid="project-grid" data-view={view}>
      <div className="grid" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gap: list ? LIST_GAP : GAP }}>
        {cells}
      </div>
    </div>
  );
}
