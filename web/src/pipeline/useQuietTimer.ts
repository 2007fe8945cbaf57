// A timer that fires once things have been quiet for a while: every `restart` starts the wait
// again. What is still pending when the component goes is run at once, so nothing is lost.
import { useCallback, useEffect, useRef } from "react";

export interface QuietTimer {
  restart: () => void;
  /** Runs a pending callback now; nothing when none is pending. */
  flush: () => void;
}

export function useQuietTimer(delayMs: number, onQuiet: () => void): QuietTimer {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const callback = useRef(onQuiet);
  callback.current = onQuiet;

  const flush = useCallback(() => {
    if (timer.current === null) return;
    clearTimeout(timer.current);
    timer.current = null;
    callback.current();
  }, []);

  const restart = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      callback.current();
    }, delayMs);
  }, [delayMs]);

  useEffect(() => flush, [flush]);

  return { restart, flush };
}
