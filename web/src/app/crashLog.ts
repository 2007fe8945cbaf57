// The crash log is written by the core (it owns the files and the time stamp);
// this side only hands over what it knows about the failure.
import { call, type CrashLog, type ParamsOf } from "../bridge";

export type { CrashLog } from "../bridge";

/** What the interface knows about a failure; the core writes it into the log. */
export type CrashReport = Required<ParamsOf<"app.writeCrashLog">>;

export function crashReport(error: Error, componentStack: string): CrashReport {
  return {
    error: error.message || String(error),
    stack: error.stack ?? "",
    componentStack,
    userAgent: navigator.userAgent,
    platform: navigator.platform,
  };
}

/** Writes crash_logs/crash-log-<stamp>.txt; answers its file name and text. */
export function writeCrashLog(report: CrashReport): Promise<CrashLog> {
  return call("app.writeCrashLog", report);
}
