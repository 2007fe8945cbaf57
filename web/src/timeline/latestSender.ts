// Sends a stream of values (a playhead being scrubbed) with at most one call in flight: values
// that arrive meanwhile replace each other, and the newest goes out when the call returns.

export interface LatestSender<T> {
  push: (value: T) => void;
  /** True while a call is out. */
  busy: () => boolean;
}

export function latestSender<T>(send: (value: T) => Promise<unknown>, onError?: (err: unknown) => void): LatestSender<T> {
  let inFlight = false;
  let pending: { value: T } | null = null;

  const start = (value: T) => {
    inFlight = true;
    Promise.resolve()
      .then(() => send(value))
      .catch((err) => onError?.(err))
      .finally(() => {
        inFlight = false;
        if (pending) {
          const next = pending.value;
          pending = null;
          start(next);
        }
      });
  };

  return {
    push: (value) => {
      if (inFlight) pending = { value };
      else start(value);
    },
    busy: () => inFlight,
  };
}
