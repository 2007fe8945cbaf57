// Whether storyboard scripts have an endpoint, and whether an API workflow takes them over: a
// field of the storyboard store that the core keeps current.
import { useStoryboard, type ScriptStatus } from "./storyboardMirror";

/** The badge text of a take-over: the workflow's path, or its id when it cannot be found. */
export function takenOverText(status: ScriptStatus | null): string | null {
  const t = status?.takenOver;
  if (!t) return null;
  return `已接管: ${t.path ?? `未知接口 (${t.apiId})`}`;
}

/** The status as the core has it; null until the storyboard store is known. */
export function useScriptStatus(): ScriptStatus | null {
  return useStoryboard((s) => s?.scriptStatus ?? null);
}
