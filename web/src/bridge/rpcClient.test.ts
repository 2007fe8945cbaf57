import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RpcClient, RpcError, type SocketLike } from "./rpcClient";

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: Record<string, unknown>[] = [];
  onopen: SocketLike["onopen"] = null;
  onclose: SocketLike["onclose"] = null;
  onerror: SocketLike["onerror"] = null;
  onmessage: SocketLike["onmessage"] = null;
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
  receive(msg: unknown) {
    this.onmessage?.({ data: JSON.stringify(msg) });
  }
}

let sockets: FakeSocket[];
let client: RpcClient;

beforeEach(() => {
  vi.useFakeTimers();
  sockets = [];
  client = new RpcClient({
    url: "ws://127.0.0.1:1/rpc",
    createSocket: (u) => {
      const s = new FakeSocket(u);
      sockets.push(s);
      return s;
    },
  });
  client.start();
});

afterEach(() => {
  client.stop();
  vi.useRealTimers();
});

describe("RpcClient", () => {
  it("resolves with the result and rejects with the core's message and code", async () => {
    sockets[0].open();
    const ok = client.call("story.createStory", { title: "t" });
    const bad = client.call("story.deleteStory", { storyId: "x" });
    const [a, b] = sockets[0].sent;
    expect(a).toEqual({ jsonrpc: "2.0", id: a.id, method: "story.createStory", params: { title: "t" } });
    sockets[0].receive({ jsonrpc: "2.0", id: b.id, error: { code: -32000, message: "项目不存在" } });
    sockets[0].receive({ jsonrpc: "2.0", id: a.id, result: { storyId: "s1" } });
    await expect(ok).resolves.toEqual({ storyId: "s1" });
    const err = await bad.catch((e: unknown) => e);
    expect(err).toBeInstanceOf(RpcError);
    expect(err).toMatchObject({ message: "项目不存在", code: -32000 });
  });

  it("holds calls until connected, rejects sent calls on a drop, reconnects and notifies", async () => {
    const opened = vi.fn();
    const notes: unknown[] = [];
    client.onOpen(opened);
    client.onNotification((method, params) => notes.push([method, params]));

    const early = client.call("window.state");
    sockets[0].open();
    expect(opened).toHaveBeenCalledTimes(1);
    expect(sockets[0].sent.map((m) => m.method)).toEqual(["window.state"]);

    sockets[0].receive({ jsonrpc: "2.0", method: "notice", params: { title: "保存成功" } });
    expect(notes).toEqual([["notice", { title: "保存成功" }]]);

    sockets[0].drop();
    await expect(early).rejects.toBeInstanceOf(RpcError);

    const late = client.call("app.log", { level: "warn", line: "x" });
    vi.advanceTimersByTime(250);
    expect(sockets).toHaveLength(2);
    sockets[1].open();
    expect(opened).toHaveBeenCalledTimes(2);
    const m = sockets[1].sent[0];
    expect(m.method).toBe("app.log");
    sockets[1].receive({ jsonrpc: "2.0", id: m.id, result: null });
    await expect(late).resolves.toBeNull();
  });

  it("gives up on a call that waited too long for a connection", async () => {
    const p = client.call("window.minimize");
    vi.advanceTimersByTime(15000);
    await expect(p).rejects.toMatchObject({ code: -2 });
  });
});
