// "Ask once and show": a screen asks for something when it appears (and again when `deps`
// change) and shows the answer. An answer that arrives after the screen has gone, or after a
// newer question, is dropped.
import { useEffect, useRef, useState, type DependencyList } from "react";
import { log } from "../bridge/log";

export interface Fetched<T> {
  /** The answer; undefined while asking and after a failure. */
  data: T | undefined;
  /** Why the last question failed; undefined unless it did. */
  error: unknown;
  loading: boolean;
}

const ASKING: Fetched<never> = { data: undefined, error: undefined, loading: true };

/**
 * `fetcher` is called once per `deps`; a failure is logged with `failureLog` when given (the
 * line the screen's own log would have carried) and returned as `error`.
 */
export function useFetchOnce<T>(fetcher: () => Promise<T>, deps: DependencyList = [], failureLog?: string): Fetched<T> {
  const [state, setState] = useState<Fetched<T>>(ASKING);
  // The latest closure is called, so callers need not keep `fetcher` stable.
  const ask = useRef(fetcher);
  ask.current = fetcher;
  const logAs = useRef(failureLog);
  logAs.current = failureLog;

  useEffect(() => {
    let live = true;
    // Another subject: its answer is not the last one.
    setState(ASKING);
    let answer: Promise<T>;
    try {
      answer = ask.current();
    } catch (err) {
      answer = Promise.reject(err);
    }
    answer.then(
      (data) => {
        if (live) setState({ data, error: undefined, loading: false });
      },
      (err: unknown) => {
        if (logAs.current) log.error(logAs.current, err);
        const error = err ?? new Error("request failed");
        if (live) setState({ data: undefined, error, loading: false });
      },
    );
    return () => {
      live = false;
    };
    // The caller names what the question depends on, as with useEffect.
  }, deps);

  return state;
}
