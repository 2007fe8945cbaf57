import { useCallback, useState, type KeyboardEvent, type PointerEvent } from "react";
import type { VirtualRows } from "../ui/useVirtualRows";
import { reorderKey, type Lift } from "./keyboardReorder";
import { reorderShots } from "./shotActions";
import { SHOT_CARD_HEIGHT, ShotCard, shotCardLayout, type ShotCardLayout } from "./ShotCard";
import type { Shot } from "./storyboardMirror";
import { usePointerReorder } from "./usePointerReorder";

export const SHOT_ROW_GAP = 16;
// The list's px-4 on both sides.
const LIST_PADDING_X = 32;

/** How cards are laid out in a list of this inner width (0: not measured yet). */
export function shotListLayout(listWidth: number): ShotCardLayout {
  return shotCardLayout(listWidth > 0 ? listWidth - LIST_PADDING_X : 0);
}

export function shotRowHeight(listWidth: number): number {
  return SHOT_CARD_HEIGHT[shotListLayout(listWidth)] + SHOT_ROW_GAP;
}

export interface ShotListProps {
  shots: Shot[];
  chapterId: string;
  selectedShotId: string | null;
  onSelect: (shotId: string) => void;
  onPreview: (url: string) => void;
  /** Opens the voice console for a shot. */
  onVoice: (shotId: string) => void;
  /** The windowing of the scrolling box, shared with the navigation strip. */
  list: VirtualRows<HTMLDivElement>;
}

function dropMark(moving: { from: number; to: number } | null, index: number): "above" | "below" | null {
  if (!moving || moving.to === moving.from || moving.to !== index) return null;
  return moving.to < moving.from ? "above" : "below";
}

/** The chapter's shot cards; only those in view are rendered. */
export function ShotList({ shots, chapterId, selectedShotId, onSelect, onPreview, onVoice, list }: ShotListProps) {
  const [lift, setLift] = useState<Lift | null>(null);
  const { drag, start: startDrag } = usePointerReorder("shot-cards", (from, to) => reorderShots(chapterId, from, to));
  const { scrollToIndex } = list;
  const count = shots.length;

  const onGripKeyDown = useCallback(
    (index: number, e: KeyboardEvent) => {
      const out = reorderKey(lift && lift.from === index ? lift : null, e.key, index, count);
      if (out.handled) {
        e.preventDefault();
        e.stopPropagation();
      }
      setLift(out.lift);
      if (out.lift) scrollToIndex(out.lift.to, { align: "nearest" });
      if (out.commit) reorderShots(chapterId, out.commit.from, out.commit.to);
    },
    [lift, count, chapterId, scrollToIndex],
  );

  const onGripPointerDown = useCallback((index: number, e: PointerEvent) => startDrag(index, e), [startDrag]);

  const moving = lift ?? (drag ? { from: drag.from, to: drag.over } : null);
  const layout = shotListLayout(list.width);

  return (
    <div ref={list.ref} className="relative min-h-0 flex-1 overflow-y-auto px-4 pt-4" data-testid="shot-list">
      <div style={{ height: list.totalHeight, position: "relative" }} data-reorder-list="shot-cards">
        {list.rows.map(({ index, start }) => {
          const shot = shots[index];
          return (
            <div
              key={shot.id}
              data-reorder-index={index}
              className="absolute inset-x-0"
              style={{ top: start, height: SHOT_CARD_HEIGHT[layout] }}
            >
              <ShotCard
                shot={shot}
                index={index}
                chapterId={chapterId}
                layout={layout}
                selected={shot.id === selectedShotId}
                moving={moving?.from === index}
                dropMark={dropMark(moving, index)}
                onSelect={onSelect}
                onPreview={onPreview}
                onVoice={onVoice}
                onGripPointerDown={onGripPointerDown}
                onGripKeyDown={onGripKeyDown}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}
