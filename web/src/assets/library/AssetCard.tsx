import type { DragEvent, MouseEvent } from "react";
import { Check, ImageOff, Mic, Trash2 } from "lucide-react";
import { cn } from "../../ui/primitives";
import { AssetImage } from "../AssetImage";
import type { Character, Scene } from "../assetMirror";
import { characterCardType, typeLabel, type AssetKind } from "./assetLabels";
import { hasVoice } from "./panelListing";

export interface AssetCardProps {
  kind: AssetKind;
  asset: Character | Scene;
  /** CSS aspect-ratio of the picture: 9 / 16 for characters, the project's for scenes. */
  aspect: string;
  selected: boolean;
  batch: boolean;
  onClick: (asset: Character | Scene) => void;
  onOpen: (asset: Character | Scene) => void;
  onDelete: (asset: Character | Scene) => void;
}

/** The picture on a card and in drag payloads: a character's front view, a scene's image. */
export function cardImage(kind: AssetKind, asset: Character | Scene): string {
  return (kind === "character" ? (asset as Character).images?.front || asset.imageUrl : asset.imageUrl) ?? "";
}

export function AssetCard({ kind, asset, aspect, selected, batch, onClick, onOpen, onDelete }: AssetCardProps) {
  const image = cardImage(kind, asset);
  const onDragStart = (e: DragEvent) => {
    e.dataTransfer.setData("application/json", JSON.stringify({ type: kind, id: asset.id, name: asset.name, imageUrl: image }));
    e.dataTransfer.effectAllowed = "copy";
  };
  const stop = (e: MouseEvent) => e.stopPropagation();
  return (
    <div
      role="button"
      tabIndex={0}
      draggable={!batch}
      onDragStart={onDragStart}
      data-testid="asset-card"
      aria-pressed={selected}
      onClick={(e) => {
        e.stopPropagation();
        onClick(asset);
      }}
      onDoubleClick={(e) => {
        e.stopPropagation();
        if (!batch) onOpen(asset);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter") onOpen(asset);
        else if (e.key === " ") {
          e.preventDefault();
          onClick(asset);
        }
      }}
      className={cn(
        "group relative flex cursor-pointer flex-col overflow-hidden rounded-md border bg-card text-left transition-colors hover:border-ring/60",
        "focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none",
        selected ? "border-blue-500 ring-1 ring-blue-500" : "border-border",
      )}
    >
      <div className="relative w-full bg-secondary/40" style={{ aspectRatio: aspect }}>
        {image ? (
          <AssetImage src={image} loading="lazy" className="h-full w-full" />
        ) : (
          <div className="flex h-full w-full items-center justify-center text-muted-foreground">
            <ImageOff className="h-5 w-5" />
          </div>
        )}
        {kind === "character" && hasVoice(asset as Character) && (
          <span
            title="包含参考音频"
            data-testid="voice-mark"
            className="absolute top-1 left-1 flex h-5 w-5 items-center justify-center rounded-full bg-black/60 text-white"
          >
            <Mic className="h-3 w-3" />
          </span>
        )}
        {batch ? (
          <span
            className={cn(
              "absolute top-1 right-1 flex h-5 w-5 items-center justify-center rounded border",
              selected ? "border-blue-500 bg-blue-500 text-white" : "border-white/70 bg-black/40",
            )}
            data-testid="batch-mark"
          >
            {selected && <Check className="h-3 w-3" />}
          </span>
        ) : (
          <button
            type="button"
            title="删除"
            aria-label="删除"
            onClick={(e) => {
              stop(e);
              onDelete(asset);
            }}
            onDoubleClick={stop}
            className="absolute top-1 right-1 hidden h-6 w-6 items-center justify-center rounded bg-black/60 text-red-400 group-focus-within:flex group-hover:flex hover:bg-black/80"
          >
            <Trash2 className="h-3.5 w-3.5" />
          </button>
        )}
      </div>
      <div className="flex min-w-0 flex-col px-2 py-1">
        <span className="truncate text-xs font-medium" data-testid="asset-card-name">
          {asset.name}
        </span>
        <span className="truncate text-[10px] text-muted-foreground" data-testid="asset-card-type">
          {kind === "character" ? characterCardType(asset.type) : typeLabel(asset.type)}
        </span>
      </div>
    </div>
  );
}
