import { memo } from "react";
import { ImageIcon } from "lucide-react";
import { AssetImage } from "../assets/AssetImage";
import { useVirtualRows } from "../ui/useVirtualRows";
import { cn } from "../ui/primitives";
import { reorderShots } from "./shotActions";
import { shotStartImage, type Shot } from "./storyboardMirror";
import { usePointerReorder } from "./usePointerReorder";

const ENTRY_HEIGHT = 64;

export interface NavigationStripProps {
  shots: Shot[];
  chapterId: string;
  selectedShotId: string | null;
  /** Brings the card of the shot at `index` to the middle and selects it. */
  onJump: (index: number) => void;
}

const Entry = memo(function Entry({ shot, index, selected, marked }: { shot: Shot; index: number; selected: boolean; marked: boolean }) {
  const url = shotStartImage(shot);
  return (
    <div
      className={cn(
        "flex h-full items-center gap-1.5 rounded-md border px-1 transition-colors",
        selected ? "border-blue-500 bg-accent" : "border-transparent hover:bg-accent/60",
        marked && "border-t-blue-500",
      )}
    >
      <span className="w-5 shrink-0 text-center text-xs text-muted-foreground">{index + 1}</span>
      <div className="aspect-video w-14 shrink-0 overflow-hidden rounded bg-secondary/40">
        {url ? (
          <AssetImage src={url} className="h-full w-full" loading="lazy" />
        ) : (
          <div className="flex h-full items-center justify-center">
            <ImageIcon className="h-3 w-3 text-muted-foreground/60" />
          </div>
        )}
      </div>
    </div>
  );
});

/** "分镜列表": a narrow list of positions and first frames beside the cards. */
export function NavigationStrip({ shots, chapterId, selectedShotId, onJump }: NavigationStripProps) {
  const list = useVirtualRows({ count: shots.length, rowHeight: ENTRY_HEIGHT, overscan: 5 });
  const pointer = usePointerReorder("shot-strip", (from, to) => reorderShots(chapterId, from, to));

  return (
    // In a very narrow screen the cards need the room more than the strip does.
    <nav
      className="flex w-28 shrink-0 flex-col border-r border-border @max-[360px]:hidden"
      aria-label="分镜列表"
      data-testid="shot-strip"
    >
      <div className="px-2 py-2 text-xs font-semibold text-muted-foreground">分镜列表</div>
      <div ref={list.ref} className="min-h-0 flex-1 overflow-y-auto px-1">
        <div style={{ height: list.totalHeight, position: "relative" }} data-reorder-list="shot-strip">
          {list.rows.map(({ index, start }) => {
            const shot = shots[index];
            const marked = pointer.drag !== null && pointer.drag.over === index && pointer.drag.from !== index;
            return (
              <button
                key={shot.id}
                type="button"
                title={`分镜 ${index + 1}`}
                data-reorder-index={index}
                data-testid="strip-entry"
                onPointerDown={(e) => pointer.start(index, e)}
                onClick={() => {
                  if (!pointer.consumeDragClick()) onJump(index);
                }}
                className={cn(
                  "absolute inset-x-0 touch-none py-0.5 text-left select-none",
                  pointer.drag?.from === index && "opacity-50",
                )}
                style={{ top: start, height: ENTRY_HEIGHT }}
              >
                <Entry shot={shot} index={index} selected={shot.id === selectedShotId} marked={marked} />
              </button>
            );
          })}
        </div>
      </div>
    </nav>
  );
}
