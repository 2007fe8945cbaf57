// Replaces the whole interface with the crash screen when a component fails
// while rendering. The core writes the crash log; this side only reports.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { log } from "../bridge/log";
import { CrashScreen } from "./CrashScreen";
import { crashReport, writeCrashLog, type CrashLog } from "./crashLog";

interface State {
  error: Error | null;
  componentStack: string;
  crashLog: CrashLog | null;
}

export class CrashBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, componentStack: "", crashLog: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(raw: unknown, info: ErrorInfo): void {
    const error = raw instanceof Error ? raw : new Error(String(raw));
    const componentStack = info.componentStack ?? "";
    log.error("Uncaught error:", error, componentStack);
    this.setState({ componentStack });
    writeCrashLog(crashReport(error, componentStack)).then(
      (crashLog) => {
        log.info("Error log saved to:", crashLog.fileName);
        this.setState({ crashLog });
      },
      (err) => log.error("Failed to save error log:", err),
    );
  }

  render(): ReactNode {
    const { error, componentStack, crashLog } = this.state;
    if (!error) return this.props.children;
    return (
      <CrashScreen
        error={error}
        componentStack={componentStack}
        crashLog={crashLog}
        onCrashLog={(c) => this.setState({ crashLog: c })}
      />
    );
  }
}
