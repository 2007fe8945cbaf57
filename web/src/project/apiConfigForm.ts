// Rules of the settings dialog's fields: what a field shows and what it stores. Whether a
// record may be saved is the core's to say (settings.addApiConfig answers the reason).
import type { Known } from "../bridge";
import type { ApiConfig } from "./settingsMirror";

/** A record being edited; a new one has no id yet. */
export type ApiConfigDraft = Omit<Known<ApiConfig>, "id"> & { id?: string };

const MINUTE_MS = 60000;

export const NEW_API_CONFIG: ApiConfigDraft = {
  name: "ComfyUI Server",
  provider: "comfyui",
  baseUrl: "http://127.0.0.1:8188",
  apiKey: "",
  uploadToken: "",
  model: "",
  timeout: 30 * MINUTE_MS,
};

/**
 * ComfyUI waits are edited in whole minutes; everything else in milliseconds. A record without
 * a time limit (the core then uses its own) shows an empty field.
 */
export function timeoutFieldValue(provider: string, timeoutMs: number | undefined): number | "" {
  if (timeoutMs === undefined) return "";
  return provider === "comfyui" ? Math.floor(timeoutMs / MINUTE_MS) : timeoutMs;
}

/** The `timeout` in ms stored for a typed text; text that is no number counts as 0. */
export function timeoutFromText(provider: string, text: string): number {
  const n = Number.parseInt(text, 10);
  const value = Number.isNaN(n) ? 0 : n;
  return provider === "comfyui" ? value * MINUTE_MS : value;
}
