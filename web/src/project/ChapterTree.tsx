import { useEffect, useRef, useState } from "react";
import { ChevronDown, ChevronRight, FileText, Pencil, Plus, Trash2 } from "lucide-react";
import { cn } from "../ui/primitives";
import type { Chapter } from "./storyMirror";

export interface ChapterActions {
  select: (chapterId: string) => void;
  rename: (chapterId: string, title: string) => void;
  addChild: (parentId: string) => void;
  askDelete: (chapter: Chapter) => void;
}

interface TreeProps extends ChapterActions {
  chapters: Chapter[];
  currentChapterId: string | null;
}

const INDENT_PX = 14;

const rowButton =
  "flex h-6 w-6 shrink-0 items-center justify-center rounded text-muted-foreground hover:bg-background hover:text-foreground";

function TitleInput({ initial, onDone }: { initial: string; onDone: (title: string | null) => void }) {
  const [value, setValue] = useState(initial);
  const ref = useRef<HTMLInputElement>(null);
  const finished = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  // Enter and the blur that follows it must commit once.
  const finish = (title: string | null) => {
    if (finished.current) return;
    finished.current = true;
    onDone(title);
  };
  return (
    <input
      ref={ref}
      value={value}
      aria-label="章节标题"
      data-testid="chapter-title-input"
      onChange={(e) => setValue(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onBlur={() => finish(value)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") finish(value);
        else if (e.key === "Escape") finish(null);
      }}
      className="h-6 min-w-0 flex-1 rounded border border-input bg-background px-1.5 text-sm focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none"
    />
  );
}

function ChapterRow({ chapter, depth, ...props }: TreeProps & { chapter: Chapter; depth: number }) {
  const [expanded, setExpanded] = useState(true);
  const [editing, setEditing] = useState(false);
  const hasChildren = chapter.children.length > 0;
  const selected = chapter.id === props.currentChapterId;

  return (
    <li>
      <div
        role="treeitem"
        aria-selected={selected}
        aria-expanded={hasChildren ? expanded : undefined}
        data-testid="chapter-row"
        data-chapter-id={chapter.id}
        onClick={() => props.select(chapter.id)}
        className={cn(
          "group flex h-8 cursor-pointer items-center gap-1 rounded-md pr-1 text-sm transition-colors",
          selected ? "bg-accent text-foreground" : "text-muted-foreground hover:bg-accent/60 hover:text-foreground",
        )}
        style={{ paddingLeft: 4 + depth * INDENT_PX }}
      >
        {hasChildren ? (
          <button
            type="button"
            aria-label={expanded ? "折叠" : "展开"}
            className="flex h-5 w-5 shrink-0 items-center justify-center rounded hover:bg-background"
            onClick={(e) => {
              e.stopPropagation();
              setExpanded((x) => !x);
            }}
          >
            {expanded ? <ChevronDown className="h-3.5 w-3.5" /> : <ChevronRight className="h-3.5 w-3.5" />}
          </button>
        ) : (
          <span className="w-5 shrink-0" />
        )}
        <FileText className="h-4 w-4 shrink-0" />
        {editing ? (
          <TitleInput
            initial={chapter.title}
            onDone={(title) => {
              setEditing(false);
              if (title !== null && title !== chapter.title) props.rename(chapter.id, title);
            }}
          />
        ) : (
          <>
            <span
              className="min-w-0 flex-1 truncate"
              data-testid="chapter-title"
              onDoubleClick={(e) => {
                e.stopPropagation();
                setEditing(true);
              }}
            >
              {chapter.title}
            </span>
            <span
              className={cn(
                "shrink-0 items-center",
                selected ? "flex" : "hidden group-focus-within:flex group-hover:flex",
              )}
            >
              <button
                type="button"
                title="添加子章节"
                aria-label="添加子章节"
                className={rowButton}
                onClick={(e) => {
                  e.stopPropagation();
                  setExpanded(true);
                  props.addChild(chapter.id);
                }}
              >
                <Plus className="h-3.5 w-3.5" />
              </button>
              <button
                type="button"
                title="重命名"
                aria-label="重命名"
                className={rowButton}
                onClick={(e) => {
                  e.stopPropagation();
                  setEditing(true);
                }}
              >
                <Pencil className="h-3.5 w-3.5" />
              </button>
              <button
                type="button"
                title="删除"
                aria-label="删除"
                className={cn(rowButton, "hover:text-red-400")}
                onClick={(e) => {
                  e.stopPropagation();
                  props.askDelete(chapter);
                }}
              >
                <Trash2 className="h-3.5 w-3.5" />
              </button>
            </span>
          </>
        )}
      </div>
      {hasChildren && expanded && <ChapterList {...props} chapters={chapter.children} depth={depth + 1} />}
    </li>
  );
}

function ChapterList({ chapters, depth, ...props }: TreeProps & { depth: number }) {
  return (
    <ul role={depth === 0 ? "tree" : "group"} className="flex flex-col gap-0.5">
      {chapters.map((c) => (
        <ChapterRow key={c.id} {...props} chapters={chapters} chapter={c} depth={depth} />
      ))}
    </ul>
  );
}

/** The chapters of the open project, sub-chapters indented under their parent. */
export function ChapterTree(props: TreeProps) {
  return <ChapterList {...props} depth={0} />;
}
