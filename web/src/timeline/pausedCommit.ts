// A value typed into a field goes to the core when typing pauses or the field is left, so a
// run of keystrokes is one edit (one undo step), not one per key.
import { useCallback, useEffect, useRef, useState } from "react";

export const TYPING_PAUSE_MS = 600;

export interface PausedCommit<T> {
  /** What the field shows: the typed value while one is pending, else the stored one. */
  value: T;
  change: (value: T) => void;
  /** Sends a pending value now (blur, Enter). */
  flush: () => void;
}

/**
 * `stored` is the record's value, `commit` sends a new one. `key` names the record: when it
 * changes, a value still pending for the old record is sent to it first.
 */
export function usePausedCommit<T>(key: string, stored: T, commit: (key: string, value: T) => Promise<unknown> | void, delay = TYPING_PAUSE_MS): PausedCommit<T> {
  const [draft, setDraft] = useState<{ key: string; value: T } | null>(null);
  const pending = useRef<{ key: string; value: T } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const commitRef = useRef(commit);
  commitRef.current = commit;

  const flush = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const p = pending.current;
    pending.current = null;
    if (!p) return;
    // The core's answer comes after its change to the record, so the field then shows the record.
    void Promise.resolve(commitRef.current(p.key, p.value)).finally(() => {
      if (!pending.current) setDraft((d) => (d && d.key === p.key && Object.is(d.value, p.value) ? null : d));
    });
  }, []);

  // Another record, or leaving: what was typed still reaches the record it was typed for.
  useEffect(() => flush, [key, flush]);

  const change = useCallback(
    (value: T) => {
      pending.current = { key, value };
      setDraft({ key, value });
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(flush, delay);
    },
    [key, delay, flush],
  );

  return { value: draft && draft.key === key ? draft.value : stored, change, flush };
}
