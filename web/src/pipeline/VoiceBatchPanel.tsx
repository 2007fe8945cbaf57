// "批量生成队列": the chapter's lines being voiced one after another, as the core's store
// "audio-batch" tells (so a reload shows the batch where it is). The core hides it 3000 ms
// after the batch ends.
import { CheckCircle2, Clock, Loader2, Square, XCircle } from "lucide-react";
import type { AudioBatch } from "../bridge";
import { Button } from "../ui/primitives";
import { useVirtualRows } from "../ui/useVirtualRows";
import { cancelChapter, useAudioBatch } from "./voiceApi";

type Entry = AudioBatch["entries"][number];

const ROW_HEIGHT = 30;

const STATE_LABEL: Record<Entry["state"], string> = {
  waiting: "等待中",
  running: "生成中",
  done: "已完成",
  failed: "失败",
};

function StateIcon({ state }: { state: Entry["state"] }) {
  const label = STATE_LABEL[state];
  switch (state) {
    case "running":
      return <Loader2 className="h-3.5 w-3.5 shrink-0 animate-spin text-blue-400" aria-label={label} />;
    case "done":
      return <CheckCircle2 className="h-3.5 w-3.5 shrink-0 text-green-400" aria-label={label} />;
    case "failed":
      return <XCircle className="h-3.5 w-3.5 shrink-0 text-red-400" aria-label={label} />;
    default:
      return <Clock className="h-3.5 w-3.5 shrink-0 text-muted-foreground" aria-label={label} />;
  }
}

export function VoiceBatchPanel() {
  const visible = useAudioBatch((s) => s?.visible === true);
  const active = useAudioBatch((s) => s?.active === true);
  const completed = useAudioBatch((s) => s?.completed ?? 0);
  const total = useAudioBatch((s) => s?.total ?? 0);
  const entries = useAudioBatch((s) => s?.entries);
  const list = useVirtualRows<HTMLDivElement>({ count: entries?.length ?? 0, rowHeight: ROW_HEIGHT, overscan: 4 });
  if (!visible || !entries) return null;

  return (
    <section
      className="absolute right-4 bottom-4 z-20 flex max-h-[min(320px,calc(100%-2rem))] w-72 max-w-[calc(100%-2rem)] flex-col rounded-lg border border-border bg-popover shadow-xl"
      aria-label="批量生成队列"
      data-testid="voice-batch-panel"
      data-active={active}
    >
      <header className="flex items-center gap-2 border-b border-border px-3 py-2">
        <span className="text-sm font-medium">批量生成队列</span>
        <span className="rounded bg-secondary px-1.5 text-xs tabular-nums" data-testid="voice-batch-count">
          {completed}/{total}
        </span>
        <div className="flex-1" />
        {active && (
          <Button variant="ghost" size="sm" className="h-6 px-2" title="停止批量生成" onClick={() => void cancelChapter()}>
            <Square className="size-3!" />
            停止
          </Button>
        )}
      </header>
      <div ref={list.ref} className="min-h-0 flex-1 overflow-y-auto px-1 py-1">
        <div style={{ height: list.totalHeight, position: "relative" }}>
          {list.rows.map(({ index, start }) => {
            const entry = entries[index];
            return (
              <div
                key={`${index}-${entry.shotId}`}
                className="absolute inset-x-0 flex items-center gap-2 rounded px-2 text-xs"
                style={{ top: start, height: ROW_HEIGHT }}
                data-testid="voice-batch-entry"
                data-state={entry.state}
                title={STATE_LABEL[entry.state]}
              >
                <StateIcon state={entry.state} />
                <span className="min-w-0 flex-1 truncate">{entry.label}</span>
              </div>
            );
          })}
        </div>
      </div>
    </section>
  );
}
