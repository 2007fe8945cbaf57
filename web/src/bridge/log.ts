// Diagnostic lines: to the developer console and to the core's log.
import { call } from "./index";

export type LogLevel = "debug" | "info" | "warn" | "error";

function text(parts: unknown[]): string {
  return parts
    .map((p) => (p instanceof Error ? p.message : typeof p === "string" ? p : safeJson(p)))
    .join(" ");
}

function safeJson(v: unknown): string {
  try {
    return JSON.stringify(v) ?? String(v);
  } catch {
    return String(v);
  }
}

/** Writes `parts` to the console at `level` and sends the joined line to `app.log`. */
export function logLine(level: LogLevel, ...parts: unknown[]): void {
  (console[level] as (...a: unknown[]) => void)(...parts);
  call("app.log", { level, line: text(parts) }).catch(() => {
    /* the console already has it */
  });
}

export const log = {
  info: (...parts: unknown[]) => logLine("info", ...parts),
  warn: (...parts: unknown[]) => logLine("warn", ...parts),
  error: (...parts: unknown[]) => logLine("error", ...parts),
};
