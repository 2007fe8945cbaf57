// A stand-in for the bridge module in unit tests: `call` is a mock the test
// programs, mirrors read plain values set with `setMirror`.
import { vi } from "vitest";

const mirrors = new Map<string, unknown>();

export function setMirror(name: string, state: unknown): void {
  mirrors.set(name, state);
}

export const call = vi.fn<(method: string, params?: object) => Promise<unknown>>();

export function fakeBridgeModule() {
  return {
    call,
    useStoreMirror: (name: string, selector: (s: unknown) => unknown) => selector(mirrors.get(name)),
    // A mirror that holds the value set with `setMirror` when asked and never changes by itself.
    getMirror: (name: string) => ({ getState: () => ({ state: mirrors.get(name) }), subscribe: () => () => {} }),
    onAppEvent: () => () => {},
    dispatchAppEvent: () => {},
  };
}

/** Answers `call` per method; unknown methods resolve to null. */
export function answerCalls(answers: Record<string, unknown | ((params: object) => unknown)>): void {
  call.mockImplementation(async (method: string, params: object = {}) => {
    const a = answers[method];
    if (typeof a === "function") return (a as (p: object) => unknown)(params);
    if (a instanceof Error) throw a;
    return a ?? null;
  });
}

export function callsOf(method: string): object[] {
  return call.mock.calls.filter(([m]) => m === method).map(([, p]) => p ?? {});
}
