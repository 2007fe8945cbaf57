// Waveform bars over an audio clip: one bar 1 px wide every 2 px, as high as 0.9 × the height
// × its peak (at least 1 px), centred. The bars cover what the clip plays (its duration × its
// speed of the source, from the source's start); beyond the source's end the clip is blank.

export const BAR_STEP = 2;

/** How many bars a clip `width` pixels wide gets (the core answers at most 20000). */
export function barCount(width: number): number {
  return Math.min(20000, Math.max(1, Math.floor(width / BAR_STEP)));
}

/** Seconds of the source a clip plays. */
export function sourceSeconds(clip: { duration: number; speed?: number | null }): number {
  const speed = clip.speed && clip.speed > 0 ? clip.speed : 1;
  return Math.max(clip.duration * speed, 0.001);
}

export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * The bars for `peaks` in a box of `height` pixels. `seconds` is how much source the bars
 * cover and `sourceDuration` the source's length: bars starting at or past it are left out.
 */
export function waveformBars(peaks: readonly number[], height: number, seconds: number, sourceDuration: number | null): Bar[] {
  const n = peaks.length;
  const bars: Bar[] = [];
  for (let i = 0; i < n; i++) {
    if (sourceDuration !== null && (i * seconds) / n >= sourceDuration - 1e-9) break;
    const peak = Math.min(1, Math.max(0, peaks[i] || 0));
    const h = Math.max(1, 0.9 * height * peak);
    bars.push({ x: i * BAR_STEP, y: (height - h) / 2, width: 1, height: h });
  }
  return bars;
}

/** Browsers refuse canvases much wider than this; longer clips stretch a narrower drawing. */
export const MAX_CANVAS_PIXELS = 16384;

/**
 * Draws `bars` (in CSS pixels of a `width` × `height` box) onto `canvas` at the display's pixel
 * ratio, rounded at the ends where the canvas can.
 */
export function drawWaveform(canvas: HTMLCanvasElement, bars: readonly Bar[], width: number, height: number, ratio: number, color: string): void {
  const pixelWidth = Math.max(1, Math.min(Math.round(width * ratio), MAX_CANVAS_PIXELS));
  const pixelHeight = Math.max(1, Math.round(height * ratio));
  if (canvas.width !== pixelWidth) canvas.width = pixelWidth;
  if (canvas.height !== pixelHeight) canvas.height = pixelHeight;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.setTransform(pixelWidth / Math.max(width, 1), 0, 0, pixelHeight / Math.max(height, 1), 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.fillStyle = color;
  ctx.beginPath();
  for (const b of bars) {
    if (typeof ctx.roundRect === "function") ctx.roundRect(b.x, b.y, b.width, b.height, 0.5);
    else ctx.rect(b.x, b.y, b.width, b.height);
  }
  ctx.fill();
}
