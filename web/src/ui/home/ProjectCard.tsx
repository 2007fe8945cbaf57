import { memo, useState, type KeyboardEvent } from "react";
import { Film, RectangleHorizontal, RectangleVertical, Square, Trash2 } from "lucide-react";
import type { Story } from "../../project/storyMirror";
import { mediaSrc } from "./mediaSrc";

export function RatioIcon({ ratio }: { ratio: string }) {
  const cls = "h-3 w-3";
  if (ratio === "9:16") return <RectangleVertical className={cls} />;
  if (ratio === "16:9") return <RectangleHorizontal className={cls} />;
  return <Square className={cls} />;
}

export interface ProjectCardProps {
  story: Story;
  /** The genre as shown: the preset's name, or the `type` text. */
  genre: string;
  onOpen: (storyId: string) => void;
  onDelete: (storyId: string) => void;
}

/** The project's cover as an image address, with the handler that gives up on a broken one. */
export function useCover(story: Story): { cover: string | undefined; onCoverError: () => void } {
  const cover = mediaSrc(story.coverUrl);
  const [failed, setFailed] = useState<string | null>(null);
  return { cover: cover !== undefined && failed !== cover ? cover : undefined, onCoverError: () => setFailed(cover ?? null) };
}

/** What a project card and a project row share: the project opens by click, Enter or Space. */
export function projectItemProps(story: Story, onOpen: (storyId: string) => void) {
  return {
    role: "button",
    tabIndex: 0,
    "data-testid": "project-card",
    "data-project-id": story.id,
    "aria-label": story.title,
    onClick: () => onOpen(story.id),
    onKeyDown: (e: KeyboardEvent<HTMLElement>) => {
      if (e.target !== e.currentTarget) return;
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        onOpen(story.id);
      }
    },
  };
}

/** The delete button, shown under the pointer or focus. */
export function DeleteProjectButton({ storyId, onDelete, className }: { storyId: string; onDelete: (storyId: string) => void; className: string }) {
  return (
    <button
      type="button"
      title="删除项目"
      aria-label="删除项目"
      data-hover-only
      onClick={(e) => {
        e.stopPropagation();
        onDelete(storyId);
      }}
      className={className}
    >
      <Trash2 className="h-4 w-4" />
    </button>
  );
}

export function chapterCountText(story: Story): string {
  return `${story.chapters?.length ?? 0} 章节`;
}

export function updatedDateText(story: Story): string {
  return story.updatedAt ? new Date(story.updatedAt).toLocaleDateString() : "";
}

/** One project on the home page: a 16:9 tile with cover, format, genre, title, chapters and date. */
export const ProjectCard = memo(function ProjectCard({ story, genre, onOpen, onDelete }: ProjectCardProps) {
  const { cover, onCoverError } = useCover(story);

  return (
    <div
      {...projectItemProps(story, onOpen)}
      className="group relative aspect-video cursor-pointer overflow-hidden rounded-lg border border-border bg-card transition-colors hover:border-ring/50 focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none"
    >
      {cover ? (
        <img
          src={cover}
          alt=""
          loading="lazy"
          decoding="async"
          draggable={false}
          onError={onCoverError}
          className="absolute inset-0 h-full w-full object-cover transition-transform duration-300 group-hover:scale-105"
        />
      ) : (
        <div className="absolute inset-0 flex items-center justify-center bg-secondary/40">
          <Film className="h-12 w-12 text-muted-foreground/40" />
        </div>
      )}
      <div className="absolute inset-0 bg-gradient-to-t from-black/85 via-black/20 to-transparent" />

      <div className="absolute top-2 left-2 flex items-center gap-1.5 text-xs">
        <span className="flex items-center gap-1 rounded bg-black/60 px-1.5 py-0.5 text-white/90">
          <RatioIcon ratio={story.aspectRatio} />
          {story.aspectRatio}
        </span>
        {genre && <span className="rounded bg-primary/90 px-1.5 py-0.5 text-primary-foreground">{genre}</span>}
      </div>

      <DeleteProjectButton
        storyId={story.id}
        onDelete={onDelete}
        className="absolute top-2 right-2 rounded-md bg-black/60 p-1.5 text-white/80 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100 hover:bg-destructive hover:text-white focus-visible:opacity-100"
      />

      <div className="absolute inset-x-0 bottom-0 p-3">
        <div className="truncate text-sm font-semibold text-white">{story.title}</div>
        <div className="mt-1 flex items-center justify-between text-xs text-white/70">
          <span>{chapterCountText(story)}</span>
          <span>{updatedDateText(story)}</span>
        </div>
      </div>
    </div>
  );
});
