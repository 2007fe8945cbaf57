// App events travel as DOM CustomEvents on `window`, whether they come from the
// core (`app.event`) or from a screen, so every listener sees both.

export function dispatchAppEvent(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

/** Listens to the app event `name`; returns the function that stops listening. */
export function onAppEvent<D = unknown>(name: string, fn: (detail: D) => void): () => void {
  const listener = (ev: Event) => fn((ev as CustomEvent<D>).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}
