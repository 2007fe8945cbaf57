import { useState, type ReactNode } from "react";
import { Check, ImageOff, Search } from "lucide-react";
import { Button, Dialog, Input, SegmentedTabs, cn } from "../ui/primitives";
import { fitCards, useVirtualRows } from "../ui/useVirtualRows";
import { AssetImage } from "./AssetImage";
import { AssetVideo } from "./AssetVideo";
import type { Asset } from "./assetMirror";
import { assetImage, filterAssets, filterImageResources, shotEntries, type PickerShot, type ShotFrame } from "./pickerEntries";
import { useAllResources } from "./resourceMirror";

export type PickKind = "asset" | "shot" | "resource";

export interface AssetPickerProps {
  title: string;
  assets: Asset[];
  selectedIds: string[];
  onSelect: (id: string, kind: PickKind, extra?: { frame: ShotFrame }) => void;
  /** Several picks keep the dialog open until "完成". */
  multiple?: boolean;
  /** What opens the dialog; default a button "选择" + title; null for none. */
  trigger?: ReactNode | null;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  /** Offers the frames of `shots` and the library's images on their own tabs. */
  allowShots?: boolean;
  shots?: PickerShot[];
  /** Limits the library tab to one project. */
  projectId?: string;
}

type Tab = "assets" | "shots" | "resources";

const TABS: { id: Tab; label: string }[] = [
  { id: "assets", label: "场景库" },
  { id: "shots", label: "已生成分镜" },
  { id: "resources", label: "资源库" },
];

const GAP = 12;
const MIN_CARD_WIDTH = 130;
/** The name and subtitle under a card's picture. */
const CAPTION_HEIGHT = 40;

/** Unmeasured: the widest dialog. */
const FALLBACK_WIDTH = 944;

const fit = (width: number) => fitCards(width || FALLBACK_WIDTH, { minWidth: MIN_CARD_WIDTH, gap: GAP, min: 3, max: 5 });
const pickerColumns = (width: number) => fit(width).columns;
/** A row of square pictures with their captions, and the gap below it. */
const pickerRowHeight = (width: number) => fit(width).cardWidth + CAPTION_HEIGHT + GAP;

interface Card {
  key: string;
  selected: boolean;
  title: string;
  subtitle: string;
  imageUrl?: string;
  videoUrl?: string;
  frameLabel?: string;
  pick: () => void;
}

function PickerCard({ card }: { card: Card }) {
  return (
    <button
      type="button"
      data-testid="picker-card"
      aria-pressed={card.selected}
      onClick={card.pick}
      className={cn(
        "flex flex-col overflow-hidden rounded-md border bg-card text-left transition-colors hover:border-ring/60",
        card.selected ? "border-blue-500 ring-1 ring-blue-500" : "border-border",
      )}
    >
      <div className="relative aspect-square w-full bg-secondary/40">
        {card.imageUrl ? (
          <AssetImage src={card.imageUrl} loading="lazy" className="h-full w-full" />
        ) : card.videoUrl ? (
          <AssetVideo src={card.videoUrl} muted controls={false} preload="metadata" className="h-full w-full" />
        ) : (
          <div className="flex h-full w-full flex-col items-center justify-center gap-1 text-xs text-muted-foreground">
            <ImageOff className="h-5 w-5" />
            无预览图
          </div>
        )}
        {card.frameLabel && (
          <span className="absolute bottom-1 left-1 rounded bg-black/70 px-1 text-[10px] text-white">{card.frameLabel}</span>
        )}
        {card.selected && (
          <span className="absolute top-1 right-1 flex h-5 w-5 items-center justify-center rounded-full bg-blue-500 text-white">
            <Check className="h-3.5 w-3.5" />
          </span>
        )}
      </div>
      <div className="min-w-0 px-2 py-1" style={{ height: CAPTION_HEIGHT }}>
        <div className="truncate text-xs font-medium">{card.title}</div>
        <div className="truncate text-[10px] text-muted-foreground">{card.subtitle}</div>
      </div>
    </button>
  );
}

/** The cards of the open tab; only the rows in view are rendered. */
function PickerGrid({ cards }: { cards: Card[] }) {
  const list = useVirtualRows({ count: cards.length, columns: pickerColumns, rowHeight: pickerRowHeight });
  const { columns } = list;
  return (
    <div ref={list.ref} className="relative min-h-0 flex-1 overflow-y-auto" data-testid="picker-grid">
      <div style={{ height: list.totalHeight, position: "relative" }}>
        {list.rows.map(({ index: row, start }) => (
          <div
            key={row}
            className="absolute inset-x-0 grid"
            style={{ top: start, gap: GAP, gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
          >
            {cards.slice(row * columns, (row + 1) * columns).map((c) => (
              <PickerCard key={c.key} card={c} />
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

/** The shared chooser of assets, generated shot frames and library images. */
export function AssetPicker({
  title,
  assets,
  selectedIds,
  onSelect,
  multiple = false,
  trigger,
  open: openProp,
  onOpenChange,
  allowShots = false,
  shots = [],
  projectId,
}: AssetPickerProps) {
  const [ownOpen, setOwnOpen] = useState(false);
  const open = openProp ?? ownOpen;
  const setOpen = (next: boolean) => {
    if (openProp === undefined) setOwnOpen(next);
    onOpenChange?.(next);
  };
  const [tab, setTab] = useState<Tab>("assets");
  const [query, setQuery] = useState("");
  const resources = useAllResources();
  const shownTab: Tab = allowShots ? tab : "assets";

  const picked = (id: string, kind: PickKind, extra?: { frame: ShotFrame }) => {
    onSelect(id, kind, extra);
    if (!multiple) setOpen(false);
  };

  let cards: Card[];
  if (shownTab === "shots") {
    cards = shotEntries(shots, query).map((e) => ({
      key: e.id,
      selected: selectedIds.includes(e.id),
      title: e.title,
      subtitle: e.subtitle,
      imageUrl: e.imageUrl,
      videoUrl: e.videoUrl,
      frameLabel: e.frame === "start" ? "首帧" : "尾帧",
      pick: () => picked(e.shotId, "shot", { frame: e.frame }),
    }));
  } else if (shownTab === "resources") {
    cards = filterImageResources(resources, projectId, query).map((r) => ({
      key: r.id,
      selected: selectedIds.includes(r.id),
      title: r.name,
      subtitle: "资源库图片",
      imageUrl: r.url,
      pick: () => picked(r.id, "resource"),
    }));
  } else {
    cards = filterAssets(assets, query).map((a) => ({
      key: a.id,
      selected: selectedIds.includes(a.id),
      title: a.name,
      subtitle: a.type ?? "",
      imageUrl: assetImage(a),
      pick: () => picked(a.id, "asset"),
    }));
  }

  const noun = shownTab === "shots" ? "分镜" : shownTab === "resources" ? "资源" : title;

  const body = (
    <>
      <div className="relative">
        <Search className="pointer-events-none absolute top-1/2 left-2.5 h-4 w-4 -translate-y-1/2 text-muted-foreground" />
        <Input className="pl-8" placeholder={`搜索${noun}...`} value={query} onChange={(e) => setQuery(e.target.value)} />
      </div>
      {cards.length === 0 ? (
        <p className="py-10 text-center text-sm text-muted-foreground">未找到相关{noun}</p>
      ) : (
        <PickerGrid cards={cards} />
      )}
    </>
  );

  return (
    <>
      {trigger === undefined ? (
        <Button variant="outline" size="sm" onClick={() => setOpen(true)}>
          选择{title}
        </Button>
      ) : trigger === null ? null : (
        <span className="contents" onClick={() => setOpen(true)}>
          {trigger}
        </span>
      )}
      <Dialog
        open={open}
        onOpenChange={setOpen}
        title={title}
        wide
        footer={
          <div className="flex w-full items-center justify-between">
            <span className="text-sm text-muted-foreground">已选择 {selectedIds.length} 个</span>
            <Button onClick={() => setOpen(false)}>完成</Button>
          </div>
        }
      >
        <div className="flex h-[60vh] flex-col gap-3" data-testid="asset-picker">
          {allowShots ? (
            <SegmentedTabs
              tabs={TABS}
              value={tab}
              onChange={setTab}
              label="选择来源"
              className="flex min-h-0 flex-1 flex-col gap-3"
              panelClassName="flex min-h-0 flex-1 flex-col gap-3"
            >
              {body}
            </SegmentedTabs>
          ) : (
            body
          )}
        </div>
      </Dialog>
    </>
  );
}
