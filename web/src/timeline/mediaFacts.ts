// What clips draw from their media, asked of the core: waveform peaks and video frames. Answers
// are kept for the session, so a clip scrolled back into view draws at once.
import { useEffect, useState } from "react";
import { call } from "../bridge";
import { log } from "../bridge/log";

export interface Peaks {
  peaks: number[];
  /** The source's length in seconds. */
  duration: number;
}

const peaksCache = new Map<string, Promise<Peaks>>();
const thumbnailCache = new Map<string, Promise<string>>();

function cached<T>(cache: Map<string, Promise<T>>, key: string, ask: () => Promise<T>, onFailure: (err: unknown) => void): Promise<T> {
  let p = cache.get(key);
  if (!p) {
    // A failure is kept too: a clip scrolled in and out of view asks once, and logs once.
    p = ask();
    p.catch(onFailure);
    cache.set(key, p);
  }
  return p;
}

/** Waveform peaks of `url`'s first `seconds`, as `bars` bars; null until they arrive or when they cannot be read. */
export function usePeaks(url: string | null | undefined, bars: number, seconds: number): Peaks | null {
  const key = url ? `${url}\n${bars}\n${seconds.toFixed(3)}` : "";
  const [answer, setAnswer] = useState<{ url: string; peaks: Peaks } | null>(null);
  useEffect(() => {
    if (!url) return;
    let live = true;
    cached(peaksCache, key, () => call("media.peaks", { url, bars, seconds }), (err) => log.error("Failed to load audio waveform:", err)).then(
      (peaks) => live && setAnswer({ url, peaks }),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [key, url, bars, seconds]);
  // Until the new answer is in (a new zoom), the last one stays drawn, stretched, rather than flashing empty.
  return answer && answer.url === url ? answer.peaks : null;
}

/** A frame of the video `url` as a local media URL of a picture `width` pixels wide; null meanwhile or on failure. */
export function useVideoThumbnail(url: string | null | undefined, width: number): string | null {
  const key = url ? `${url}\n${width}` : "";
  const [answer, setAnswer] = useState<{ key: string; url: string } | null>(null);
  useEffect(() => {
    if (!url) return;
    let live = true;
    cached(
      thumbnailCache,
      key,
      () => call("media.thumbnail", { url, atSeconds: 0, width }).then((r) => r.url),
      (err) => log.warn("[Timeline] No frame for the clip:", err),
    ).then(
      (thumb) => live && setAnswer({ key, url: thumb }),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [key, url, width]);
  return answer && answer.key === key ? answer.url : null;
}

/** Forgets every answer (tests). */
export function clearMediaFacts(): void {
  peaksCache.clear();
  thumbnailCache.clear();
}
