// The detail editor's pending changes of one asset and their saving: a second after the last
// change, at once when asked (pointer leaving the panel, a generation about to read the record,
// an upload), and when the editor turns to another asset or closes.
import { useCallback, useEffect, useReducer, useRef } from "react";
import { call, getMirror } from "../../bridge";
import { log } from "../../bridge/log";
import type { AspectRatio } from "../../project/storyMirror";
import { notify } from "../../ui/notices/noticeStore";
import type { AssetKind, View } from "./assetLabels";
import { ASSET_STORE } from "../assetMirror";
import { changesToWrite, imageChanges, NO_EDITS, shownAsset, withoutSent, type AssetEdits, type AssetRecord, type Params, type ShownAsset } from "./assetEdits";

export const AUTO_SAVE_DELAY_MS = 1000;

/** Writes only the given changes of one asset. */
export function writeAssetChanges(kind: AssetKind, id: string, changes: Record<string, unknown>): Promise<unknown> {
  return kind === "character"
    ? call("assets.updateCharacter", { characterId: id, changes })
    : call("assets.updateScene", { sceneId: id, changes });
}

/**
 * Sets one picture of an asset against the record as the core last sent it, for results that
 * arrive after the editor has turned away (an accepted regeneration).
 */
export async function writeAssetImage(kind: AssetKind, id: string, view: View, url: string): Promise<void> {
  const state = getMirror(ASSET_STORE).getState().state;
  const stored = (kind === "character" ? state?.characters : state?.scenes)?.find((a) => a.id === id);
  if (!stored) throw new Error("素材已不存在");
  await writeAssetChanges(kind, id, imageChanges(kind, stored, view, url));
}

export interface AssetEditsApi {
  shown: ShownAsset;
  setField: (name: string, value: string) => void;
  setImage: (view: View, url: string) => void;
  setParams: (p: Partial<Params>) => void;
  /**
   * Sets and writes one picture: through the editor's pending changes while it still shows this
   * asset, else straight against the stored record.
   */
  acceptImage: (view: View, url: string) => Promise<boolean>;
  /** Writes what is pending now; resolves false when the write failed (the user was told). */
  save: () => Promise<boolean>;
}

interface Pending {
  kind: AssetKind;
  id: string;
  edits: AssetEdits;
}

export function useAssetEdits(kind: AssetKind, stored: AssetRecord, ratio: AspectRatio | undefined): AssetEditsApi {
  // The pending edits live in a ref, so a save asked for right after a change sees it; a
  // re-render follows each change.
  const pending = useRef<Pending>({ kind, id: stored.id, edits: NO_EDITS });
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const mine = (p: Pending) => p.id === stored.id && p.kind === kind;
  const edits = mine(pending.current) ? pending.current.edits : NO_EDITS;

  const latest = useRef({ kind, stored, ratio });
  latest.current = { kind, stored, ratio };
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Saves go one after the other, so a later one compares with what the earlier one wrote.
  const chain = useRef<Promise<boolean>>(Promise.resolve(true));

  const write = useCallback((target: Pending, storedNow: AssetRecord, ratioNow: AspectRatio | undefined): Promise<boolean> => {
    const changes = changesToWrite(target.kind, storedNow, target.edits, ratioNow);
    if (!changes) return Promise.resolve(true);
    const sent = target.edits;
    log.info("Auto-saving asset...", target.id);
    return writeAssetChanges(target.kind, target.id, changes).then(
      () => {
        const p = pending.current;
        if (p.id === target.id && p.kind === target.kind) {
          pending.current = { ...p, edits: withoutSent(p.edits, sent) };
          rerender();
        }
        return true;
      },
      (err) => {
        log.error("[AssetEditor] saving failed:", err);
        notify({ title: "保存失败", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
        return false;
      },
    );
  }, []);

  const save = useCallback((): Promise<boolean> => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    chain.current = chain.current.then(() => {
      const { kind: k, stored: s, ratio: r } = latest.current;
      const p = pending.current;
      if (p.id !== s.id || p.kind !== k) return true;
      return write(p, s, r);
    });
    return chain.current;
  }, [write]);

  const change = (apply: (e: AssetEdits) => AssetEdits) => {
    const p = pending.current;
    pending.current = { kind, id: stored.id, edits: apply(mine(p) ? p.edits : NO_EDITS) };
    rerender();
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => void save(), AUTO_SAVE_DELAY_MS);
  };

  // Which asset the editor shows now; null once it has closed.
  const showing = useRef<string | null>(stored.id);
  showing.current = stored.id;
  useEffect(
    () => () => {
      showing.current = null;
    },
    [],
  );
  const assetId = stored.id;

  // The record as last drawn: when the editor turns away, the cleanup below still sees the
  // record it was editing (cleanups run before this effect takes the new one).
  const drawn = useRef(stored);
  useEffect(() => {
    drawn.current = stored;
  });

  // Turning to another asset, or closing, writes the last asset's pending changes to it.
  useEffect(() => {
    const id = stored.id;
    return () => {
      const p = pending.current;
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      if (p.id === id && p.kind === kind && drawn.current.id === id) void write(p, drawn.current, latest.current.ratio);
    };
  }, [kind, stored.id, write]);

  return {
    shown: shownAsset(kind, stored, edits, ratio),
    setField: (name, value) => change((e) => ({ ...e, fields: { ...e.fields, [name]: value } })),
    setImage: (view, url) =>
      change((e) => (kind === "scene" ? { ...e, fields: { ...e.fields, imageUrl: url } } : { ...e, images: { ...e.images, [view]: url } })),
    setParams: (p) => change((e) => ({ ...e, params: { ...e.params, ...p } })),
    acceptImage: async (view, url) => {
      if (showing.current === assetId) {
        change((e) => (kind === "scene" ? { ...e, fields: { ...e.fields, imageUrl: url } } : { ...e, images: { ...e.images, [view]: url } }));
        return save();
      }
      try {
        await writeAssetImage(kind, assetId, view, url);
        return true;
      } catch (err) {
        log.error("[AssetEditor] saving the picture failed:", err);
        notify({ title: "保存失败", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
        return false;
      }
    },
    save,
  };
}
