// Whether storyboard scripts have an endpoint, and whether an API workflow takes them over.
import { useEffect, useState } from "react";
import { call, useStoreMirror } from "../bridge";
import { log } from "../bridge/log";
import { useSettings } from "../project/settingsMirror";

export interface ScriptStatus {
  configured: boolean;
  takenOver: null | { apiId: string; path: string | null };
}

export function fetchScriptStatus(): Promise<ScriptStatus> {
  return call<ScriptStatus>("storyboard.scriptStatus", {});
}

/** The badge text of a take-over: the workflow's path, or its id when it cannot be found. */
export function takenOverText(status: ScriptStatus | null): string | null {
  const t = status?.takenOver;
  if (!t) return null;
  return `已接管: ${t.path ?? `未知接口 (${t.apiId})`}`;
}

interface MappingsView {
  mappings?: Record<string, { apiId?: string; enabled?: boolean } | undefined>;
}

/** The status, asked again whenever the endpoint choices or the mapping change; null until known. */
export function useScriptStatus(): ScriptStatus | null {
  const scriptConfigId = useSettings((s) => s?.scriptConfigId ?? null);
  const configCount = useSettings((s) => s?.apiConfigs?.length ?? 0);
  const mapping = useStoreMirror<MappingsView, string>("api-mappings", (s) => {
    const m = s?.mappings?.storyboard_text;
    return m ? `${m.enabled === true}:${m.apiId ?? ""}` : "";
  });
  const [status, setStatus] = useState<ScriptStatus | null>(null);
  useEffect(() => {
    let live = true;
    fetchScriptStatus().then(
      (s) => live && setStatus(s ?? null),
      (err) => log.warn("[StoryboardService] Failed to read the script endpoint status:", err),
    );
    return () => {
      live = false;
    };
  }, [scriptConfigId, configCount, mapping]);
  return status;
}
