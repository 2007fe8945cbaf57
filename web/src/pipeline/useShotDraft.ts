// The shot editor's edits of one shot: typed texts and numbers are written after a quiet
// second, picks at once; `flush` writes what waits and resolves once the core has every edit,
// so a job started next reads the shot as the user sees it.
import { useCallback, useRef, useState } from "react";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import type { Shot } from "./storyboardMirror";
import { useQuietTimer } from "./useQuietTimer";

export const SHOT_EDIT_QUIET_MS = 1000;

/** Changes of a shot; null takes a member away (an end frame following the first frame again). */
export type ShotChanges = { [K in keyof Shot]?: Shot[K] | null };

/** The shot as the user sees it: the edits laid over it, a null edit removing the member. */
function withEdits(shot: Shot, draft: ShotChanges): Shot {
  const view: Record<string, unknown> = { ...shot };
  for (const [key, value] of Object.entries(draft)) {
    if (value === null) delete view[key];
    else view[key] = value;
  }
  return view as Shot;
}

export interface ShotDraft {
  /** The shot with the edits not yet echoed by the core laid over it. */
  view: Shot;
  /** A typed edit: written after a quiet second. */
  edit: (changes: ShotChanges) => void;
  /** A pick: written at once. */
  write: (changes: ShotChanges) => void;
  /** Writes every waiting edit; resolves when the core has them all. */
  flush: () => Promise<void>;
}

export function useShotDraft(chapterId: string, shot: Shot): ShotDraft {
  const [draft, setDraft] = useState<ShotChanges>({});
  const dirty = useRef<ShotChanges>({});
  const inFlight = useRef(new Set<Promise<unknown>>());

  const send = useCallback(
    (changes: ShotChanges) => {
      if (Object.keys(changes).length === 0) return;
      const sent = call("storyboard.updateShot", { chapterId, shotId: shot.id, changes })
        .catch((err) => {
          log.error("[ShotEditor] updateShot failed:", err);
          notify({ title: "操作失败", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
        })
        .then(() => {
          // The store now holds these values; later changes of the core (a generation's seed) show.
          setDraft((d) => {
            const next = { ...d };
            for (const [key, value] of Object.entries(changes)) {
              if (Object.is(next[key], value) && !(key in dirty.current)) delete next[key];
            }
            return next;
          });
        });
      inFlight.current.add(sent);
      void sent.finally(() => inFlight.current.delete(sent));
    },
    [chapterId, shot.id],
  );

  const sendDirty = useCallback(() => {
    const changes = dirty.current;
    dirty.current = {};
    send(changes);
  }, [send]);

  const { restart, flush: flushTimer } = useQuietTimer(SHOT_EDIT_QUIET_MS, sendDirty);

  const edit = useCallback(
    (changes: ShotChanges) => {
      dirty.current = { ...dirty.current, ...changes };
      setDraft((d) => ({ ...d, ...changes }));
      restart();
    },
    [restart],
  );

  const write = useCallback(
    (changes: ShotChanges) => {
      // A pick writes the waiting edits along with it, in the order they were made.
      const waiting = dirty.current;
      dirty.current = {};
      setDraft((d) => ({ ...d, ...changes }));
      send({ ...waiting, ...changes });
    },
    [send],
  );

  const flush = useCallback(async () => {
    flushTimer();
    await Promise.all([...inFlight.current]);
  }, [flushTimer]);

  return { view: withEdits(shot, draft), edit, write, flush };
}
