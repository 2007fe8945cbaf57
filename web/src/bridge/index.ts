// The one client of the core's bridge. Screens use `call`, `useStoreMirror`,
// `onAppEvent` and `log`; nothing else talks to the WebSocket.
import { useStore } from "zustand";
import type { StoreApi } from "zustand/vanilla";
import { RpcClient } from "./rpcClient";
import { MirrorRegistry, type MirrorState, type StorePatch } from "./mirrors";
import { dispatchAppEvent } from "./events";
import type { BridgeMethods, BridgeStores } from "./api.gen";

export { RpcError, ClientErrorCode } from "./rpcClient";
export type { MirrorState } from "./mirrors";
// The records and states that cross the bridge, made from the core's own description.
export type * from "./api.gen";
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

/** Every bridge method's name. */
export type MethodName = keyof BridgeMethods;
/** The params a method takes, as the core checks them. */
export type ParamsOf<M extends MethodName> = BridgeMethods[M]["params"];
/** What a method answers. */
export type ResultOf<M extends MethodName> = BridgeMethods[M]["result"];

/**
 * A record's members the program knows, without the index signature that keeps the others:
 * `Omit<Known<ApiConfig>, "id">` still lists every known member.
 */
export type Known<T> = { [K in keyof T as string extends K ? never : number extends K ? never : K]: T[K] };

/** Every store the interface mirrors. */
export type StoreName = keyof BridgeStores;
export type StateOf<N extends StoreName> = BridgeStores[N];

/** Calls the core's action `method`; rejects with an RpcError carrying the core's message. */
export function call<M extends MethodName>(method: M, params: ParamsOf<M>): Promise<ResultOf<M>> {
  return client.call<ResultOf<M>>(method, params);
}

export function getMirror<N extends StoreName>(name: N): StoreApi<MirrorState<StateOf<N>>> {
  return mirrors.mirror<StateOf<N>>(name);
}

/**
 * Reads part of a core store. `state` is undefined until the first snapshot.
 * Like any zustand selector, return stable values (or wrap with useShallow).
 */
export function useStoreMirror<N extends StoreName, R>(name: N, selector: (state: StateOf<N> | undefined) => R): R {
  return useStore(mirrors.mirror<StateOf<N>>(name), (m) => selector(m.state));
}
