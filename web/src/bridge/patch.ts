// RFC 6902 patches applied immutably: only the objects along a touched path are
// copied, so React selectors over untouched parts keep their identity.
//
// The library is lenient (a replace or remove of a missing path is a no-op); a
// mirror that silently diverges from the core is worse than a re-subscribe, so
// every operation whose target is missing throws here.
import { existsIn, getIn, immutableJSONPatch, parseJSONPointer } from "immutable-json-patch";
import type { JSONPatchDocument, JSONPatchOperation } from "immutable-json-patch";

export type PatchOp = JSONPatchOperation;

function isContainer(v: unknown): v is object {
  return typeof v === "object" && v !== null;
}

function check(doc: unknown, op: JSONPatchOperation): void {
  const path = parseJSONPointer(op.path);
  if (op.op === "copy" || op.op === "move") {
    if (!existsIn(doc, parseJSONPointer(op.from))) throw new Error(`patch source missing: ${op.from}`);
  }
  if (op.op === "remove" || op.op === "replace") {
    if (!existsIn(doc, path)) throw new Error(`patch target missing: ${op.path}`);
    return;
  }
  if (op.op === "add" || op.op === "copy" || op.op === "move") {
    if (path.length === 0) return;
    const parent = getIn(doc, path.slice(0, -1));
    if (!isContainer(parent)) throw new Error(`patch parent missing: ${op.path}`);
    if (Array.isArray(parent)) {
      const key = path[path.length - 1];
      if (key !== "-" && !(/^\d+$/.test(key) && Number(key) <= parent.length)) {
        throw new Error(`patch index out of range: ${op.path}`);
      }
    }
  }
}

/** Returns the patched document; throws when an operation does not apply. */
export function applyPatch<T>(doc: T, ops: readonly PatchOp[]): T {
  return immutableJSONPatch<T, T>(doc, ops as JSONPatchDocument, {
    before: (d, op) => {
      check(d, op);
      return {};
    },
  });
}
