import { describe, expect, it, vi } from "vitest";
import { MirrorRegistry } from "./mirrors";

/** A core stand-in answering store.subscribe with whatever snapshot is current. */
function setup(initial: { rev: number; state: unknown }) {
  const core = { ...initial };
  const subscribes: string[][] = [];
  const reg = new MirrorRegistry(async (method, params) => {
    expect(method).toBe("store.subscribe");
    const stores = (params as { stores: string[] }).stores;
    subscribes.push(stores);
    return stores.map((store) => ({ store, rev: core.rev, state: core.state }));
  });
  const m = reg.mirror<{ a: { n: number }; b: { n: number } }>("s");
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { core, subscribes, reg, m, settle };
}

describe("MirrorRegistry", () => {
  it("applies patches in rev order with structural sharing, ignores stale ones", async () => {
    const t = setup({ rev: 5, state: { a: { n: 1 }, b: { n: 1 } } });
    await t.settle();
    const before = t.m.getState().state!;
    t.reg.handlePatch({ store: "s", rev: 6, ops: [{ op: "replace", path: "/a/n", value: 2 }] });
    t.reg.handlePatch({ store: "s", rev: 6, ops: [{ op: "replace", path: "/a/n", value: 99 }] });
    t.reg.handlePatch({ store: "s", rev: 3, ops: [{ op: "replace", path: "/a/n", value: 99 }] });
    const after = t.m.getState();
    expect(after.rev).toBe(6);
    expect(after.state).toEqual({ a: { n: 2 }, b: { n: 1 } });
    expect(after.state!.b).toBe(before.b);
    expect(before.a.n).toBe(1);
    expect(t.subscribes).toEqual([["s"]]);
  });

  it("replaces the whole state on a root replace", async () => {
    const t = setup({ rev: 1, state: { a: { n: 1 } } });
    await t.settle();
    t.reg.handlePatch({ store: "s", rev: 2, ops: [{ op: "replace", path: "", value: { x: true } }] });
    expect(t.m.getState().state).toEqual({ x: true });
  });

  it.each([
    ["a gap", { rev: 8, ops: [{ op: "add" as const, path: "/c", value: 1 }] }],
    ["a patch that does not apply", { rev: 2, ops: [{ op: "replace" as const, path: "/missing/n", value: 1 }] }],
  ])("re-subscribes on %s", async (_, patch) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const t = setup({ rev: 1, state: { a: { n: 1 } } });
    await t.settle();
    t.core.rev = 9;
    t.core.state = { fresh: true };
    t.reg.handlePatch({ store: "s", ...patch });
    // patches arriving while the snapshot is on its way are kept and applied after it
    t.reg.handlePatch({ store: "s", rev: 10, ops: [{ op: "add", path: "/more", value: 1 }] });
    await t.settle();
    expect(t.subscribes).toEqual([["s"], ["s"]]);
    expect(t.m.getState()).toMatchObject({ ready: true, rev: 10, state: { fresh: true, more: 1 } });
  });

  it("still mirrors the known stores when one store of a request is unknown", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const reg = new MirrorRegistry(async (_method, params) => {
      const stores = (params as { stores: string[] }).stores;
      if (stores.includes("missing")) throw Object.assign(new Error("Unknown store: missing"), { code: -32602 });
      return stores.map((store) => ({ store, rev: 1, state: { name: store } }));
    });
    const known = reg.mirror<{ name: string }>("known");
    const missing = reg.mirror("missing");
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    expect(known.getState()).toMatchObject({ ready: true, state: { name: "known" } });
    expect(missing.getState().ready).toBe(false);
  });

  it("starts from the page's boot snapshot and keeps it when the core answers at the same rev", async () => {
    let answer = { rev: 4, state: { n: 1 } };
    const reg = new MirrorRegistry(async (_method, params) =>
      (params as { stores: string[] }).stores.map((store) => ({ store, ...answer })),
    );
    reg.seed([{ store: "a", rev: 4, state: { n: 1 } }, { store: "b", rev: 4, state: { n: 1 } }]);
    const a = reg.mirror<{ n: number }>("a");
    const seeded = a.getState();
    expect(seeded).toMatchObject({ ready: true, rev: 4, state: { n: 1 } });
    await new Promise((r) => setTimeout(r, 0));
    expect(a.getState()).toBe(seeded);

    // The core moved on before the page subscribed: its answer wins.
    answer = { rev: 6, state: { n: 3 } };
    const b = reg.mirror<{ n: number }>("b");
    await new Promise((r) => setTimeout(r, 0));
    expect(b.getState()).toMatchObject({ ready: true, rev: 6, state: { n: 3 } });
  });
});
