import { memo } from "react";
import { Film } from "lucide-react";
import {
  chapterCountText,
  DeleteProjectButton,
  projectItemProps,
  RatioIcon,
  updatedDateText,
  useCover,
  type ProjectCardProps,
} from "./ProjectCard";

/** Height of a row in the list view, in px; the list is laid out by it. */
export const PROJECT_ROW_HEIGHT = 64;

/** One project in the list view: cover thumbnail, title and description, format, genre, chapters, date. */
export const ProjectRow = memo(function ProjectRow({ story, genre, onOpen, onDelete }: ProjectCardProps) {
  const { cover, onCoverError } = useCover(story);

  return (
    <div
      {...projectItemProps(story, onOpen)}
      style={{ height: PROJECT_ROW_HEIGHT }}
      className="group flex cursor-pointer items-center gap-4 rounded-lg border border-border bg-card px-3 transition-colors hover:border-ring/50 focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none"
    >
      <div className="relative aspect-video h-11 shrink-0 overflow-hidden rounded bg-secondary/40">
        {cover ? (
          <img src={cover} alt="" loading="lazy" decoding="async" draggable={false} onError={onCoverError} className="h-full w-full object-cover" />
        ) : (
          <Film className="absolute inset-0 m-auto h-5 w-5 text-muted-foreground/40" />
        )}
      </div>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-semibold">{story.title}</div>
        {story.description && <div className="truncate text-xs text-muted-foreground">{story.description}</div>}
      </div>
      <span className="flex shrink-0 items-center gap-1 text-xs text-muted-foreground">
        <RatioIcon ratio={story.aspectRatio} />
        {story.aspectRatio}
      </span>
      <span className="w-20 shrink-0 truncate text-xs">
        {genre && <span className="rounded bg-primary/90 px-1.5 py-0.5 text-primary-foreground">{genre}</span>}
      </span>
      <span className="w-14 shrink-0 text-xs text-muted-foreground">{chapterCountText(story)}</span>
      <span className="w-24 shrink-0 text-right text-xs text-muted-foreground">{updatedDateText(story)}</span>
      <div className="w-8 shrink-0">
        <DeleteProjectButton
          storyId={story.id}
          onDelete={onDelete}
          className="rounded-md p-1.5 text-muted-foreground opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100 hover:bg-destructive hover:text-white focus-visible:opacity-100"
        />
      </div>
    </div>
  );
});
