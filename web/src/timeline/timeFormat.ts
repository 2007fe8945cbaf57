// The toolbar's time display: minutes, seconds and hundredths, two digits each.

const two = (n: number) => String(n).padStart(2, "0");

/** "MM:SS:CC"; negative or unreadable times show as zero, minutes grow past 99 when they must. */
export function formatTimecode(seconds: number): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds * 100 + 1e-6) : 0;
  const cs = total % 100;
  const s = Math.floor(total / 100) % 60;
  const m = Math.floor(total / 6000);
  return `${two(m)}:${two(s)}:${two(cs)}`;
}

/** "1.50s": the properties panel's times. */
export function formatSeconds(seconds: number): string {
  return `${(Number.isFinite(seconds) ? seconds : 0).toFixed(2)}s`;
}
