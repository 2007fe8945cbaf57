// One small gauge per ComfyUI server at the bottom of the left rail: the share of its graphics
// memory in use, live, and "清理" to release it. Everything shown comes from the "gpu-monitor"
// store; the release is one core action (gpu.clean), which also tells the user how it went.
import { memo, useEffect, useMemo, useState } from "react";
import { call, useStoreMirror } from "../bridge";
import { cn } from "../ui/primitives";
import {
  CLEAN_ANIMATION_MS,
  TICK_COLOURS,
  cleanAnimationValue,
  gaugeLabel,
  gaugeLoad,
  gaugeTicks,
  gaugeTooltip,
  labelTone,
  orderedGauges,
  type GaugeEntry,
} from "./gpuGauge";

const TONE_CLASS = {
  muted: "text-muted-foreground",
  red: "text-rose-500",
  amber: "text-amber-500",
  green: "text-emerald-500",
} as const;

/** The release animation's value while it plays, else undefined. */
function useCleanAnimation(cleaning: boolean): number | undefined {
  const [value, setValue] = useState<number | undefined>(undefined);
  useEffect(() => {
    if (!cleaning) {
      setValue(undefined);
      return;
    }
    const start = performance.now();
    let frame = 0;
    const step = () => {
      const t = performance.now() - start;
      setValue(cleanAnimationValue(t));
      if (t < CLEAN_ANIMATION_MS) frame = requestAnimationFrame(step);
    };
    step();
    return () => cancelAnimationFrame(frame);
  }, [cleaning]);
  return value;
}

// Depends only on the shown percent and the connection, so it is redrawn only when they change.
const GaugeDial = memo(function GaugeDial({ shown, connected }: { shown: number; connected: boolean }) {
  const ticks = useMemo(() => gaugeTicks(shown, connected), [shown, connected]);
  return (
    <svg viewBox="0 0 64 64" className="absolute inset-0 h-16 w-16" aria-hidden="true">
      {ticks.map((t, i) => (
        <line
          key={i}
          x1={t.x1}
          y1={t.y1}
          x2={t.x2}
          y2={t.y2}
          stroke={TICK_COLOURS[t.colour]}
          strokeOpacity={t.lit ? 1 : 0.2}
          strokeWidth={1.6}
          strokeLinecap="round"
          data-lit={t.lit || undefined}
        />
      ))}
    </svg>
  );
});

export function GpuGauge({ entry }: { entry: GaugeEntry }) {
  const load = gaugeLoad(entry);
  const animation = useCleanAnimation(entry.cleaning);
  const shown = animation ?? load.percent;
  const label = gaugeLabel(shown, entry.connected);
  const disabled = entry.cleaning || !entry.connected;
  return (
    <div className="flex w-16 flex-col items-center gap-0.5" data-testid="gpu-gauge" data-config-id={entry.configId}>
      <span
        className="max-w-[60px] truncate rounded-full bg-accent px-1.5 text-[9px] leading-4 font-medium tracking-wide text-muted-foreground uppercase"
        title={entry.name}
      >
        {entry.name}
      </span>
      <div className="relative h-16 w-16" title={gaugeTooltip(entry, load)} data-testid="gpu-gauge-dial">
        <GaugeDial shown={shown} connected={entry.connected} />
        <span
          className={cn(
            "absolute inset-x-0 top-[21px] text-center text-[13px] leading-none font-semibold tabular-nums",
            TONE_CLASS[labelTone(shown, entry.connected)],
          )}
          data-testid="gpu-gauge-label"
        >
          {label}
        </span>
        <button
          type="button"
          disabled={disabled}
          onClick={() => void call("gpu.clean", { configId: entry.configId }).catch(() => {})}
          className={cn(
            "absolute inset-x-1 bottom-1 h-[26px] rounded-b-full text-[11px] transition-colors",
            disabled ? "cursor-not-allowed text-muted-foreground/60" : "text-muted-foreground hover:bg-accent hover:text-foreground",
            entry.cleaning && "animate-pulse",
          )}
          aria-label={`${entry.cleaning ? "清理中" : "清理"} ${entry.name}`}
          data-testid="gpu-gauge-clean"
        >
          {entry.cleaning ? "清理中" : "清理"}
        </button>
      </div>
    </div>
  );
}

/** Every ComfyUI server's gauge; nothing when there is none. */
export function GpuGauges() {
  const state = useStoreMirror("gpu-monitor", (s) => s);
  const gauges = useMemo(() => orderedGauges(state), [state]);
  if (gauges.length === 0) return null;
  return (
    <div className="flex flex-col items-center gap-2 pb-1">
      {gauges.map((g) => (
        <GpuGauge key={g.configId} entry={g} />
      ))}
    </div>
  );
}
