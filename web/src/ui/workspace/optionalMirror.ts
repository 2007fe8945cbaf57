// Mirrors of stores the core may not have yet (the storyboard and asset stores
// arrive with later parts of the core). The core refuses a whole
// `store.subscribe` when one named store is unknown, so such a store must never
// share a subscribe with the others: it is first asked for on its own, and a
// mirror is made only once the core has answered with a snapshot.
import { useEffect } from "react";
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { call, getMirror, RpcError, type MirrorState } from "../../bridge";

const INVALID_PARAMS = -32602;

type Availability = "probing" | "present" | "absent";

const availability = new Map<string, Availability>();
const known = createStore<Record<string, StoreApi<MirrorState>>>(() => ({}));
const nothing = createStore<MirrorState>(() => ({ ready: false, rev: 0, state: undefined }));

/** Asks for `name` alone; on success the regular mirror takes over. */
function probe(name: string): void {
  const seen = availability.get(name);
  if (seen === "probing" || seen === "present" || seen === "absent") return;
  availability.set(name, "probing");
  call("store.subscribe", { stores: [name] }).then(
    () => {
      availability.set(name, "present");
      known.setState({ [name]: getMirror(name) as StoreApi<MirrorState> });
    },
    (err) => {
      if (err instanceof RpcError && err.code === INVALID_PARAMS) {
        availability.set(name, "absent");
      } else {
        // Lost connection and the like: ask again on the next use.
        availability.delete(name);
      }
    },
  );
}

/** The current state of an optional store, or undefined while it is not there. */
export function readOptionalMirror<S>(name: string): S | undefined {
  probe(name);
  return known.getState()[name]?.getState().state as S | undefined;
}

/** Like useStoreMirror, for a store that may not exist: the selector sees undefined then. */
export function useOptionalStoreMirror<S, R>(name: string, selector: (state: S | undefined) => R): R {
  useEffect(() => probe(name), [name]);
  const api = useStore(known, (k) => k[name]) ?? nothing;
  return useStore(api, (m) => selector(m.state as S | undefined));
}
