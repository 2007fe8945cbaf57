// JSON-RPC 2.0 over one WebSocket to the core, with reconnect.
//
// Calls made while the socket is down wait for the next connection (up to
// `connectTimeoutMs`). Calls already sent when the socket drops are rejected:
// the core may or may not have run them, so they are never re-sent.

/** The part of the browser WebSocket this client uses; tests pass a fake. */
export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
}

const OPEN = 1;

/** Codes of failures raised on this side, outside the JSON-RPC range. */
export const ClientErrorCode = {
  Disconnected: -1,
  ConnectTimeout: -2,
} as const;

export class RpcError extends Error {
  readonly code: number;
  readonly data?: unknown;
  constructor(message: string, code: number, data?: unknown) {
    super(message);
    this.name = "RpcError";
    this.code = code;
    this.data = data;
  }
}

export type NotificationHandler = (method: string, params: unknown) => void;

export interface RpcClientOptions {
  url: string | (() => string);
  createSocket?: (url: string) => SocketLike;
  connectTimeoutMs?: number;
  minBackoffMs?: number;
  maxBackoffMs?: number;
}

interface Waiting {
  id: number;
  frame: string;
  resolve: (value: unknown) => void;
  reject: (err: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

interface Sent {
  resolve: (value: unknown) => void;
  reject: (err: Error) => void;
}

export class RpcClient {
  private readonly opts: Required<Omit<RpcClientOptions, "url">> & { url: () => string };
  private socket: SocketLike | null = null;
  private nextId = 1;
  private readonly waiting: Waiting[] = [];
  private readonly sent = new Map<number, Sent>();
  private readonly notificationHandlers = new Set<NotificationHandler>();
  private readonly openHandlers = new Set<() => void>();
  private backoff: number;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private stopped = true;

  constructor(options: RpcClientOptions) {
    const url = options.url;
    this.opts = {
      url: typeof url === "string" ? () => url : url,
      createSocket: options.createSocket ?? ((u) => new WebSocket(u) as unknown as SocketLike),
      connectTimeoutMs: options.connectTimeoutMs ?? 15000,
      minBackoffMs: options.minBackoffMs ?? 250,
      maxBackoffMs: options.maxBackoffMs ?? 5000,
    };
    this.backoff = this.opts.minBackoffMs;
  }

  get connected(): boolean {
    return this.socket !== null && this.socket.readyState === OPEN;
  }

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.connect();
  }

  stop(): void {
    this.stopped = true;
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    const s = this.socket;
    this.socket = null;
    if (s) {
      s.onopen = s.onclose = s.onerror = s.onmessage = null;
      s.close();
    }
    this.failSent();
  }

  /** Runs after every successful (re)connection, before queued calls are sent. */
  onOpen(fn: () => void): () => void {
    this.openHandlers.add(fn);
    return () => this.openHandlers.delete(fn);
  }

  onNotification(fn: NotificationHandler): () => void {
    this.notificationHandlers.add(fn);
    return () => this.notificationHandlers.delete(fn);
  }

  call<T = unknown>(method: string, params: object = {}): Promise<T> {
    const id = this.nextId++;
    const frame = JSON.stringify({ jsonrpc: "2.0", id, method, params });
    return new Promise<T>((resolve, reject) => {
      const res = resolve as (v: unknown) => void;
      if (this.connected) {
        this.sent.set(id, { resolve: res, reject });
        this.socket!.send(frame);
        return;
      }
      const entry: Waiting = {
        id,
        frame,
        resolve: res,
        reject,
        timer: setTimeout(() => {
          const i = this.waiting.indexOf(entry);
          if (i >= 0) this.waiting.splice(i, 1);
          reject(new RpcError("连接后台服务超时", ClientErrorCode.ConnectTimeout));
        }, this.opts.connectTimeoutMs),
      };
      this.waiting.push(entry);
    });
  }

  private connect(): void {
    if (this.stopped) return;
    let s: SocketLike;
    try {
      s = this.opts.createSocket(this.opts.url());
    } catch {
      this.scheduleReconnect();
      return;
    }
    this.socket = s;
    s.onopen = () => {
      this.backoff = this.opts.minBackoffMs;
      for (const fn of this.openHandlers) {
        try {
          fn();
        } catch (err) {
          console.error("[Bridge] open handler failed", err);
        }
      }
      this.flushWaiting();
    };
    s.onmessage = (ev) => this.receive(ev.data);
    s.onerror = () => {
      /* onclose follows and handles it */
    };
    s.onclose = () => {
      if (this.socket !== s) return;
      this.socket = null;
      this.failSent();
      this.scheduleReconnect();
    };
  }

  private scheduleReconnect(): void {
    if (this.stopped || this.reconnectTimer) return;
    const delay = this.backoff;
    this.backoff = Math.min(this.backoff * 2, this.opts.maxBackoffMs);
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.connect();
    }, delay);
  }

  private flushWaiting(): void {
    while (this.waiting.length > 0 && this.connected) {
      const w = this.waiting.shift()!;
      clearTimeout(w.timer);
      this.sent.set(w.id, { resolve: w.resolve, reject: w.reject });
      this.socket!.send(w.frame);
    }
  }

  private failSent(): void {
    const sent = [...this.sent.values()];
    this.sent.clear();
    for (const s of sent) s.reject(new RpcError("与后台服务的连接已断开", ClientErrorCode.Disconnected));
  }

  private receive(data: unknown): void {
    if (typeof data !== "string") return;
    let msg: unknown;
    try {
      msg = JSON.parse(data);
    } catch {
      console.warn("[Bridge] unreadable frame");
      return;
    }
    for (const m of Array.isArray(msg) ? msg : [msg]) this.dispatch(m);
  }

  private dispatch(m: unknown): void {
    if (typeof m !== "object" || m === null) return;
    const msg = m as {
      id?: unknown;
      method?: unknown;
      params?: unknown;
      result?: unknown;
      error?: { code?: unknown; message?: unknown; data?: unknown };
    };
    if (typeof msg.method === "string") {
      if (msg.id !== undefined && msg.id !== null) return; // the core sends no requests
      for (const fn of this.notificationHandlers) {
        try {
          fn(msg.method, msg.params);
        } catch (err) {
          console.error("[Bridge] notification handler failed", msg.method, err);
        }
      }
      return;
    }
    if (typeof msg.id !== "number") return;
    const pending = this.sent.get(msg.id);
    if (!pending) return;
    this.sent.delete(msg.id);
    if (msg.error) {
      const e = msg.error;
      pending.reject(
        new RpcError(
          typeof e.message === "string" ? e.message : String(e.message),
          typeof e.code === "number" ? e.code : 0,
          e.data,
        ),
      );
    } else {
      pending.resolve(msg.result);
    }
  }
}
