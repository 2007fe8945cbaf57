// Read-only mirrors of the core's stores. Each store name gets one zustand store
// holding the last snapshot with the patches applied strictly in rev order.
// Anything unexpected (a gap, a patch that does not apply) asks the core for a
// fresh snapshot instead of guessing.
import { createStore, type StoreApi } from "zustand/vanilla";
import { applyPatch, type PatchOp } from "./patch";

export interface MirrorState<S = unknown> {
  /** False until the first snapshot arrived. */
  ready: boolean;
  rev: number;
  state: S | undefined;
}

export interface StorePatch {
  store: string;
  rev: number;
  ops: PatchOp[];
}

interface Snapshot {
  store: string;
  rev: number;
  state: unknown;
}

type Call = (method: string, params: object) => Promise<unknown>;

interface Entry {
  api: StoreApi<MirrorState>;
  /** A subscribe for this store is on its way; patches are held until it answers. */
  subscribing: boolean;
  held: StorePatch[];
  /** Started from the page's boot snapshot; the first subscribe answer at the same rev changes nothing. */
  seeded: boolean;
}

export class MirrorRegistry {
  private readonly entries = new Map<string, Entry>();
  private batch: string[] = [];
  private readonly boot = new Map<string, Snapshot>();

  constructor(private readonly call: Call) {}

  /**
   * Snapshots the core put into the page: mirrors created later start from them, so the first
   * screen can paint before the socket is open. They still subscribe for patches.
   */
  seed(snapshots: unknown): void {
    if (!Array.isArray(snapshots)) return;
    for (const s of snapshots as Snapshot[]) {
      if (s && typeof s.store === "string" && typeof s.rev === "number" && !this.entries.has(s.store)) {
        this.boot.set(s.store, s);
      }
    }
  }

  /** The mirror of `name`, subscribing on first use. */
  mirror<S = unknown>(name: string): StoreApi<MirrorState<S>> {
    let e = this.entries.get(name);
    if (!e) {
      const boot = this.boot.get(name);
      this.boot.delete(name);
      const initial: MirrorState = boot
        ? { ready: true, rev: boot.rev, state: boot.state }
        : { ready: false, rev: 0, state: undefined };
      e = {
        api: createStore<MirrorState>(() => initial),
        subscribing: false,
        held: [],
        seeded: boot !== undefined,
      };
      this.entries.set(name, e);
      this.subscribe(name);
    }
    return e.api as StoreApi<MirrorState<S>>;
  }

  names(): string[] {
    return [...this.entries.keys()];
  }

  /** After a reconnect: every mirror gets a fresh snapshot. */
  resubscribeAll(): void {
    for (const name of this.entries.keys()) this.subscribe(name);
  }

  handlePatch(p: StorePatch): void {
    const e = this.entries.get(p.store);
    if (!e) return;
    if (e.subscribing) {
      e.held.push(p);
      return;
    }
    const cur = e.api.getState();
    if (!cur.ready || p.rev <= cur.rev) return;
    if (p.rev !== cur.rev + 1) {
      this.subscribe(p.store);
      return;
    }
    try {
      e.api.setState({ rev: p.rev, state: applyPatch(cur.state, p.ops) });
    } catch (err) {
      console.warn(`[Bridge] patch ${p.store}@${p.rev} did not apply, re-subscribing`, err);
      this.subscribe(p.store);
    }
  }

  private subscribe(name: string): void {
    const e = this.entries.get(name)!;
    if (e.subscribing) return;
    e.subscribing = true;
    e.held = [];
    // Mirrors created in the same tick share one request.
    this.batch.push(name);
    if (this.batch.length === 1) queueMicrotask(() => this.sendBatch());
  }

  private sendBatch(): void {
    const stores = this.batch;
    this.batch = [];
    if (stores.length) this.send(stores);
  }

  private send(stores: string[]): void {
    this.call("store.subscribe", { stores }).then(
      (answer) => {
        const snaps = Array.isArray(answer) ? (answer as Snapshot[]) : [];
        for (const name of stores) {
          const snap = snaps.find((s) => s && s.store === name);
          if (snap) this.accept(name, snap);
          else {
            console.warn(`[Bridge] no snapshot for store ${name}`);
            this.release(name);
          }
        }
      },
      (err) => {
        // One unknown store refuses the whole request: ask for each store on its own, so the
        // others still get their snapshots.
        if (stores.length > 1 && (err as { code?: number })?.code === -32602) {
          for (const name of stores) this.send([name]);
          return;
        }
        // A lost connection is healed by the reconnect, which subscribes again.
        console.warn(`[Bridge] store.subscribe failed for ${stores.join(", ")}`, err);
        for (const name of stores) this.release(name);
      },
    );
  }

  private release(name: string): void {
    const e = this.entries.get(name)!;
    e.subscribing = false;
    e.held = [];
  }

  private accept(name: string, snap: Snapshot): void {
    const e = this.entries.get(name)!;
    const held = e.held.filter((p) => p.rev > snap.rev).sort((a, b) => a.rev - b.rev);
    e.subscribing = false;
    e.held = [];
    const cur = e.api.getState();
    // A boot snapshot at the same rev is the same state: keep it, so nothing re-renders.
    const unchanged = e.seeded && cur.ready && cur.rev === snap.rev;
    e.seeded = false;
    if (!unchanged) e.api.setState({ ready: true, rev: snap.rev, state: snap.state });
    for (const p of held) this.handlePatch(p);
  }
}
