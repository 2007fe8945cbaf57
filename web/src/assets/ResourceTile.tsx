import { memo, type DragEvent } from "react";
import { Check, FileAudio, FileText, File as FileIcon, Pencil, Plus, Trash2 } from "lucide-react";
import { cn } from "../ui/primitives";
import { AssetImage } from "./AssetImage";
import { AssetVideo } from "./AssetVideo";
import { resourceTypeLabel, type Resource } from "./resourceMirror";

export const RESOURCE_DRAG_SOURCE = "resource-library";

/** The drag text of a tile: the record plus where it comes from. */
export function resourceDragPayload(resource: Resource): string {
  return JSON.stringify({ ...resource, source: RESOURCE_DRAG_SOURCE });
}

function startDrag(e: DragEvent, resource: Resource): void {
  const payload = resourceDragPayload(resource);
  e.dataTransfer.setData("application/json", payload);
  e.dataTransfer.setData("text/plain", payload);
  e.dataTransfer.effectAllowed = "copy";
}

function Preview({ resource }: { resource: Resource }) {
  if (resource.type === "image") return <AssetImage src={resource.url} className="h-full w-full" />;
  if (resource.type === "video") {
    return (
      <>
        <AssetVideo src={resource.url} muted controls={false} preload="metadata" className="h-full w-full" />
        <span className="absolute top-1 left-1 rounded bg-black/70 px-1 text-[10px] text-white">Video</span>
      </>
    );
  }
  const Icon = resource.type === "audio" ? FileAudio : resource.type === "subtitle" ? FileText : FileIcon;
  return (
    <div className="flex h-full w-full items-center justify-center bg-secondary/40">
      <Icon className="h-8 w-8 text-muted-foreground" />
    </div>
  );
}

const iconButton = "rounded bg-black/70 p-1 text-white/90 hover:bg-black hover:text-white";

export interface ResourceTileProps {
  resource: Resource;
  batch: boolean;
  selected: boolean;
  onToggle: (id: string) => void;
  onAddToTrack: (resource: Resource) => void;
  onRename: (resource: Resource) => void;
  onDelete: (resource: Resource) => void;
}

export const ResourceTile = memo(function ResourceTile({
  resource,
  batch,
  selected,
  onToggle,
  onAddToTrack,
  onRename,
  onDelete,
}: ResourceTileProps) {
  return (
    <div
      data-testid="resource-tile"
      data-resource-id={resource.id}
      aria-selected={batch ? selected : undefined}
      draggable={!batch}
      onDragStart={(e) => startDrag(e, resource)}
      onClick={batch ? () => onToggle(resource.id) : undefined}
      className={cn(
        "group flex h-full flex-col overflow-hidden rounded-md border bg-card text-card-foreground",
        batch && "cursor-pointer",
        selected ? "border-blue-500 ring-1 ring-blue-500" : "border-border",
      )}
    >
      <div className="relative aspect-video w-full shrink-0 overflow-hidden">
        <Preview resource={resource} />
        {batch ? (
          <span
            className={cn(
              "absolute top-1 right-1 flex h-5 w-5 items-center justify-center rounded border",
              selected ? "border-blue-500 bg-blue-500 text-white" : "border-white/70 bg-black/50",
            )}
          >
            {selected && <Check className="h-3.5 w-3.5" />}
          </span>
        ) : (
          <div className="absolute top-1 right-1 flex gap-1 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
            <button type="button" title="添加到轨道" aria-label="添加到轨道" className={iconButton} onClick={() => onAddToTrack(resource)}>
              <Plus className="h-3.5 w-3.5" />
            </button>
            <button type="button" title="重命名" aria-label="重命名" className={iconButton} onClick={() => onRename(resource)}>
              <Pencil className="h-3.5 w-3.5" />
            </button>
            <button type="button" title="删除资源" aria-label="删除资源" className={cn(iconButton, "hover:bg-red-700")} onClick={() => onDelete(resource)}>
              <Trash2 className="h-3.5 w-3.5" />
            </button>
          </div>
        )}
      </div>
      <div className="min-w-0 px-2 py-1">
        <div className="truncate text-xs font-medium" title={resource.name} data-testid="resource-name">
          {resource.name}
        </div>
        <div className="text-[10px] text-muted-foreground" data-testid="resource-type">
          {resourceTypeLabel(resource.type)}
        </div>
      </div>
    </div>
  );
});
