// The one client of the core's bridge. Screens use `call`, `useStoreMirror`,
// `onAppEvent` and `log`; nothing else talks to the WebSocket.
import { useStore } from "zustand";
import type { StoreApi } from "zustand/vanilla";
import { RpcClient } from "./rpcClient";
import { MirrorRegistry, type MirrorState, type StorePatch } from "./mirrors";
import { dispatchAppEvent } from "./events";

export { RpcError, ClientErrorCode } from "./rpcClient";
export type { MirrorState } from "./mirrors";
export { onAppEvent, dispatchAppEvent } from "./events";

export interface NoticeParams {
  title: string;
  text?: string;
  variant?: "default" | "destructive";
}

const client = new RpcClient({
  url: () => `${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/rpc`,
});

const mirrors = new MirrorRegistry((method, params) => client.call(method, params));

/**
 * Seeds the mirrors with the stores' snapshots the core answers at /boot (the page preloads
 * them while it is parsed), so the first screen draws before the socket is open. Without them
 * the mirrors simply wait for their subscriptions.
 */
export async function loadBootSnapshots(): Promise<void> {
  try {
    const res = await fetch("/boot", { credentials: "same-origin" });
    if (res.ok) mirrors.seed(await res.json());
  } catch (err) {
    console.warn("[Bridge] unreadable boot snapshots", err);
  }
}

let noticeSink: ((n: NoticeParams) => void) | null = null;

/** Where `notice` notifications go; the notice area registers itself here. */
export function setNoticeSink(fn: ((n: NoticeParams) => void) | null): void {
  noticeSink = fn;
}

const consoleByLevel: Record<string, (...a: unknown[]) => void> = {
  trace: console.debug,
  debug: console.debug,
  info: console.info,
  warn: console.warn,
  warning: console.warn,
  error: console.error,
  critical: console.error,
};

client.onOpen(() => mirrors.resubscribeAll());
client.onNotification((method, params) => {
  const p = (params ?? {}) as Record<string, unknown>;
  switch (method) {
    case "store.patch":
      mirrors.handlePatch(p as unknown as StorePatch);
      break;
    case "app.event":
      if (typeof p.name === "string") dispatchAppEvent(p.name, p.detail);
      break;
    case "notice":
      noticeSink?.(p as unknown as NoticeParams);
      break;
    case "log":
      (consoleByLevel[String(p.level)] ?? console.log).call(console, p.line);
      break;
  }
});

let started = false;

/** Opens the connection; mirrors and calls made before this wait for it. */
export function startBridge(): void {
  if (started) return;
  started = true;
  client.start();
}

/** Calls the core's action `method`; rejects with an RpcError carrying the core's message. */
export function call<T = unknown>(method: string, params: object = {}): Promise<T> {
  return client.call<T>(method, params);
}

export function getMirror<S = unknown>(name: string): StoreApi<MirrorState<S>> {
  return mirrors.mirror<S>(name);
}

/**
 * Reads part of a core store. `state` is undefined until the first snapshot.
 * Like any zustand selector, return stable values (or wrap with useShallow).
 */
export function useStoreMirror<S, R>(name: string, selector: (state: S | undefined) => R): R {
  return useStore(mirrors.mirror<S>(name), (m) => selector(m.state));
}
