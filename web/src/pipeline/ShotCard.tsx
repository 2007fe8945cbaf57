import { memo, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { GripVertical, ImageIcon, Loader2, MapPin, Mic, Plus, Trash2, User } from "lucide-react";
import { AssetImage } from "../assets/AssetImage";
import { ConfirmDialog, cn } from "../ui/primitives";
import { deleteShot, insertShot, updateShot } from "./shotActions";
import { useRunningFrameTaskId } from "./frameTasks";
import { ShotVideoBox } from "./ShotVideoBox";
import { useVoiceRunning } from "./voiceApi";
import { shotStartImage, type Shot } from "./storyboardMirror";

/**
 * Wide cards stand frames, texts and controls side by side; in a narrow list they stack, so the
 * texts keep a readable width and no control is cut off.
 */
export type ShotCardLayout = "wide" | "stacked";

/** Cards of one layout have one height, so the list can place them without measuring. */
export const SHOT_CARD_HEIGHT: Record<ShotCardLayout, number> = { wide: 176, stacked: 288 };

/** The narrowest card that still gives the texts a readable column beside frames and controls. */
export const SHOT_CARD_WIDE_MIN = 560;

export function shotCardLayout(cardWidth: number): ShotCardLayout {
  // Unmeasured (0) counts as wide: the first frame before the box is measured.
  return cardWidth > 0 && cardWidth < SHOT_CARD_WIDE_MIN ? "stacked" : "wide";
}

/**
 * A text field over a shot field: typing writes through at once, while the store's value
 * replaces the text only when the field is not being edited (a late echo never moves the caret).
 */
function useFieldText(stored: string, write: (text: string) => void) {
  const [text, setText] = useState(stored);
  const editing = useRef(false);
  useEffect(() => {
    if (!editing.current) setText(stored);
  }, [stored]);
  return {
    value: text,
    onFocus: () => {
      editing.current = true;
    },
    onBlur: () => {
      editing.current = false;
    },
    onChange: (e: { target: { value: string } }) => {
      setText(e.target.value);
      write(e.target.value);
    },
  };
}

function FrameThumb({ url, running, label, pending }: { url?: string; running: boolean; label: string; pending: string }) {
  return (
    <div className="relative aspect-video w-full overflow-hidden rounded border border-border bg-secondary/30">
      {url ? (
        <AssetImage src={url} className="h-full w-full" loading="lazy" />
      ) : (
        <div className="flex h-full w-full flex-col items-center justify-center gap-1 text-[10px] text-muted-foreground">
          <ImageIcon className="h-4 w-4" />
          {pending}
        </div>
      )}
      {running && (
        <div data-testid="frame-generating" className="absolute inset-0 flex flex-col items-center justify-center gap-1 bg-black/85 text-[10px] text-white">
          <Loader2 className="h-4 w-4 animate-spin" />
          生成中...
        </div>
      )}
      <span className="absolute top-1 left-1 rounded bg-black/70 px-1 text-[10px] text-white">{label}</span>
    </div>
  );
}

function Chip({ title, icon, children }: { title: string; icon: ReactNode; children: string }) {
  return (
    <span title={title} className="flex max-w-[120px] items-center gap-0.5 truncate rounded bg-secondary px-1.5 py-px text-[10px] text-muted-foreground">
      {icon}
      <span className="truncate">{children}</span>
    </span>
  );
}

function InsertButton({ where, onClick }: { where: "above" | "below"; onClick: () => void }) {
  const title = where === "above" ? "在上方插入分镜" : "在下方插入分镜";
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      className={cn(
        "absolute left-1/2 z-10 flex h-6 w-6 -translate-x-1/2 items-center justify-center rounded-full border border-border bg-background text-muted-foreground opacity-0 shadow transition-opacity group-hover:opacity-100 hover:text-foreground focus-visible:opacity-100",
        where === "above" ? "-top-3" : "-bottom-3",
      )}
    >
      <Plus className="h-3.5 w-3.5" />
    </button>
  );
}

export interface ShotCardProps {
  shot: Shot;
  /** 0-based place in the chapter. */
  index: number;
  chapterId: string;
  layout: ShotCardLayout;
  selected: boolean;
  /** Lifted with the keyboard or dragged. */
  moving: boolean;
  /** Where a moving shot would land. */
  dropMark: "above" | "below" | null;
  onSelect: (shotId: string) => void;
  /** Double click on the clip: the screen's video preview. */
  onPreview: (url: string) => void;
  /** The voice button: the screen's voice console for this shot. */
  onVoice: (shotId: string) => void;
  onGripPointerDown: (index: number, e: PointerEvent) => void;
  onGripKeyDown: (index: number, e: KeyboardEvent) => void;
}

/** One shot of the storyboard list: frames, description, dialogue, duration. */
export const ShotCard = memo(function ShotCard({
  shot,
  index,
  chapterId,
  layout,
  selected,
  moving,
  dropMark,
  onSelect,
  onPreview,
  onVoice,
  onGripPointerDown,
  onGripKeyDown,
}: ShotCardProps) {
  const [confirmDelete, setConfirmDelete] = useState(false);
  const description = useFieldText(shot.description ?? "", (description) => updateShot(chapterId, shot.id, { description }));
  const dialogue = useFieldText(shot.dialogue ?? "", (dialogue) => updateShot(chapterId, shot.id, { dialogue }));
  const duration = useFieldText(String(shot.duration ?? 3), (text) => {
    const seconds = Number(text);
    if (text.trim() !== "" && Number.isFinite(seconds) && seconds > 0) updateShot(chapterId, shot.id, { duration: seconds });
  });
  const position = index + 1;
  // A frame runs while its task is live in the task list.
  const startRunning = useRunningFrameTaskId(shot.id, "start") !== null;
  const endRunning = useRunningFrameTaskId(shot.id, "end") !== null;
  const voiceRunning = useVoiceRunning(shot.id);

  const stacked = layout === "stacked";

  const grip = (
    <button
      type="button"
      aria-label={`分镜 ${position}，拖动或按空格键移动`}
      aria-pressed={moving}
      data-testid="shot-grip"
      onPointerDown={(e) => onGripPointerDown(index, e)}
      onKeyDown={(e) => onGripKeyDown(index, e)}
      className={cn(
        "flex shrink-0 cursor-grab touch-none items-center gap-1 rounded text-muted-foreground select-none hover:bg-accent focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none active:cursor-grabbing",
        stacked ? "h-7 px-1.5" : "w-8 flex-col pt-1",
      )}
    >
      <span className="text-sm font-semibold text-foreground" data-testid="shot-position">
        {position}
      </span>
      <GripVertical className="h-4 w-4" />
    </button>
  );

  const durationField = (
    <label className="flex shrink-0 items-center gap-1 text-xs whitespace-nowrap text-muted-foreground">
      时长
      <input
        {...duration}
        type="number"
        min={0.1}
        step={0.1}
        aria-label="时长"
        className="h-7 w-16 rounded-md border border-input bg-transparent px-1.5 text-sm text-foreground focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none"
      />
      s
    </label>
  );

  const deleteButton = (
    <button
      type="button"
      title="删除分镜"
      aria-label="删除分镜"
      onClick={(e) => {
        e.stopPropagation();
        setConfirmDelete(true);
      }}
      className={cn(
        "flex shrink-0 items-center justify-center gap-1 rounded-md border border-border text-xs whitespace-nowrap text-muted-foreground hover:border-red-800 hover:bg-red-950/50 hover:text-red-300",
        stacked ? "h-7 w-7" : "px-2 py-1",
      )}
    >
      <Trash2 className="h-3.5 w-3.5" />
      {!stacked && "删除分镜"}
    </button>
  );

  const thumbs = [
    { key: "start", url: shotStartImage(shot), running: startRunning, label: "首帧", pending: "首帧待生成" },
    { key: "end", url: shot.endFrameImageUrl, running: endRunning, label: "尾帧", pending: "尾帧待生成" },
  ];
  const frames = (
    <div className={cn("flex shrink-0 gap-2", stacked ? "h-16 items-start" : "w-32 flex-col")} data-testid="shot-frames">
      {thumbs.map(({ key, ...thumb }) => (
        <div key={key} className={stacked ? "max-w-28 min-w-0 flex-1" : undefined}>
          <FrameThumb {...thumb} />
        </div>
      ))}
      {stacked && <ShotVideoBox shot={shot} onPreview={onPreview} className="max-w-28 min-w-0 flex-1" />}
    </div>
  );

  const texts = (
    <div className="flex min-h-0 min-w-0 flex-1 flex-col gap-1.5" data-testid="shot-texts">
      <div className="flex items-center gap-2">
        <span className="shrink-0 text-xs font-medium text-muted-foreground">画面描述</span>
        <div className="flex min-w-0 flex-1 justify-end gap-1 overflow-hidden">
          {shot.sceneName && (
            <Chip title={`AI建议场景: ${shot.sceneName}`} icon={<MapPin className="h-2.5 w-2.5 shrink-0" />}>
              {shot.sceneName}
            </Chip>
          )}
          {(shot.characterNames ?? []).map((name, i) => (
            <Chip key={`${i}-${name}`} title={`AI建议角色: ${name}`} icon={<User className="h-2.5 w-2.5 shrink-0" />}>
              {name}
            </Chip>
          ))}
        </div>
      </div>
      <textarea
        {...description}
        aria-label="画面描述"
        placeholder="描述分镜画面内容..."
        className="min-h-0 flex-1 resize-none rounded-md border border-input bg-transparent px-2 py-1 text-sm focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none"
      />
      <div className="flex items-center gap-2">
        <span className="text-xs font-medium text-muted-foreground">对白 & 语音</span>
        {shot.audioUrl && <span className="rounded bg-green-900/60 px-1 text-[10px] text-green-300">已生成</span>}
      </div>
      <div className="flex shrink-0 items-center gap-1.5">
        <textarea
          {...dialogue}
          rows={1}
          aria-label="对白"
          placeholder="输入角色对白..."
          className="h-8 min-w-0 flex-1 resize-none rounded-md border border-input bg-transparent px-2 py-1 text-sm focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none"
        />
        <button
          type="button"
          title="语音控制台"
          aria-label="语音控制台"
          data-testid="shot-voice"
          data-state={voiceRunning ? "generating" : shot.audioUrl ? "done" : "none"}
          onClick={(e) => {
            e.stopPropagation();
            onVoice(shot.id);
          }}
          className={cn(
            "flex h-8 w-8 shrink-0 items-center justify-center rounded-md border border-border hover:bg-accent",
            shot.audioUrl ? "text-green-400" : "text-muted-foreground hover:text-foreground",
          )}
        >
          {voiceRunning ? <Loader2 className="h-4 w-4 animate-spin" /> : <Mic className={cn("h-4 w-4", shot.audioUrl && "fill-current")} />}
        </button>
      </div>
    </div>
  );

  return (
    <div
      data-testid="shot-card"
      data-shot-id={shot.id}
      data-layout={layout}
      aria-current={selected ? "true" : undefined}
      onClick={() => onSelect(shot.id)}
      className={cn(
        "group relative flex h-full rounded-lg border bg-card p-3 text-card-foreground transition-colors",
        stacked ? "flex-col gap-2" : "gap-3",
        selected ? "border-blue-500 ring-1 ring-blue-500" : "border-border hover:border-ring/40",
        moving && "opacity-60",
      )}
    >
      {dropMark && (
        <div className={cn("absolute inset-x-0 h-0.5 bg-blue-500", dropMark === "above" ? "-top-2" : "-bottom-2")} data-testid="drop-mark" />
      )}
      <InsertButton where="above" onClick={() => insertShot(chapterId, index)} />
      <InsertButton where="below" onClick={() => insertShot(chapterId, index + 1)} />

      {stacked ? (
        <>
          <div className="flex items-center gap-2">
            {grip}
            <div className="flex-1" />
            {durationField}
            {deleteButton}
          </div>
          {frames}
          {texts}
        </>
      ) : (
        <>
          {grip}
          {frames}
          {texts}
          <div className="flex w-28 shrink-0 flex-col gap-2">
            {durationField}
            <div className="flex min-h-0 flex-1 items-center">
              <ShotVideoBox shot={shot} onPreview={onPreview} />
            </div>
            {deleteButton}
          </div>
        </>
      )}
      {/* Clicks in the dialog reach the card through React's tree: they must not select the shot. */}
      <div className="contents" onClick={(e) => e.stopPropagation()}>
        <ConfirmDialog
          open={confirmDelete}
          onOpenChange={setConfirmDelete}
          title="确认删除"
          text={`确定要删除分镜 #${shot.sequence} 吗？此操作无法撤销。`}
          onConfirm={() => deleteShot(chapterId, shot.id)}
        />
      </div>
    </div>
  );
});
