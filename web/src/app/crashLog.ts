// The crash log is written by the core (it owns the files and the time stamp);
// this side only hands over what it knows about the failure.
import { call } from "../bridge";

export interface CrashLog {
  fileName: string;
  text: string;
}

export interface CrashReport {
  error: string;
  stack: string;
  componentStack: string;
  userAgent: string;
  platform: string;
}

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
  return call<CrashLog>("app.writeCrashLog", report);
}
