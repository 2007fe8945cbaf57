// What a GPU gauge draws, from its entry of the "gpu-monitor" store: the load over every card,
// the ticks, the colours, the tooltip and the release animation. Pure functions, so the drawing
// can be checked without a browser.
import type { GpuMonitor } from "../bridge";

export type GaugeEntry = GpuMonitor["servers"][string];

export interface GaugeLoad {
  /** MiB over every card. */
  total: number;
  used: number;
  /** 0..100; 0 without a card. */
  percent: number;
}

export function gaugeLoad(entry: GaugeEntry): GaugeLoad {
  let total = 0;
  let used = 0;
  for (const d of entry.devices) {
    total += d.total;
    used += d.used;
  }
  return { total, used, percent: total > 0 ? (used / total) * 100 : 0 };
}

export const TICKS = 30;
const CENTRE = 32;
const INNER = 22;
const OUTER = 28;

export type TickColour = "emerald" | "amber" | "rose";

export const TICK_COLOURS: Record<TickColour, string> = {
  emerald: "#10b981",
  amber: "#f59e0b",
  rose: "#f43f5e",
};

export function tickColour(fraction: number): TickColour {
  if (fraction < 0.6) return "emerald";
  if (fraction < 0.8) return "amber";
  return "rose";
}

export interface Tick {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  colour: TickColour;
  lit: boolean;
}

/** Thirty ticks over the upper half circle, left to right; tick i stands for i / 29. */
export function gaugeTicks(shownPercent: number, connected: boolean): Tick[] {
  const ticks: Tick[] = [];
  for (let i = 0; i < TICKS; i++) {
    const fraction = i / (TICKS - 1);
    const angle = ((-180 + fraction * 180) * Math.PI) / 180;
    const cos = Math.cos(angle);
    const sin = Math.sin(angle);
    ticks.push({
      x1: CENTRE + INNER * cos,
      y1: CENTRE + INNER * sin,
      x2: CENTRE + OUTER * cos,
      y2: CENTRE + OUTER * sin,
      colour: tickColour(fraction),
      lit: connected && fraction <= shownPercent / 100,
    });
  }
  return ticks;
}

/** The middle text: "38%" or "OFF". */
export function gaugeLabel(shownPercent: number, connected: boolean): string {
  return connected ? `${Math.round(shownPercent)}%` : "OFF";
}

export function labelTone(shownPercent: number, connected: boolean): "muted" | "red" | "amber" | "green" {
  if (!connected) return "muted";
  if (shownPercent > 80) return "red";
  if (shownPercent > 60) return "amber";
  return "green";
}

const gigabytes = (mib: number) => (mib / 1024).toFixed(1);

export function gaugeTooltip(entry: GaugeEntry, load: GaugeLoad): string {
  return `${entry.name}\nTotal: ${gigabytes(load.total)} GB\nUsed: ${gigabytes(load.used)} GB (${Math.round(load.percent)}%)`;
}

/** How long the release animation plays, and its value `t` ms after the release started. */
export const CLEAN_ANIMATION_MS = 2000;
export function cleanAnimationValue(t: number): number {
  const ramp = (from: number, to: number, start: number) => from + ((to - from) * (t - start)) / 400;
  if (t < 0) return 0;
  if (t < 400) return ramp(0, 100, 0);
  if (t < 800) return ramp(100, 40, 400);
  if (t < 1200) return ramp(40, 80, 800);
  if (t < 1600) return ramp(80, 0, 1200);
  return 0;
}

/** The gauges in the endpoints' order (the store's own order when it gives one). */
export function orderedGauges(state: GpuMonitor | undefined): GaugeEntry[] {
  if (!state) return [];
  const ids = state.order ?? Object.keys(state.servers);
  return ids.map((id) => state.servers[id]).filter((e): e is GaugeEntry => e !== undefined);
}
