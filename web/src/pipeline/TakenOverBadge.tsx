import { Workflow } from "lucide-react";
import { takenOverText } from "./scriptStatus";
import type { ScriptStatus } from "./storyboardMirror";

/** A header's "已接管: <path>" while an API workflow does a screen's work. */
export function TakenOverPill({ text, testId = "taken-over-badge" }: { text: string; testId?: string }) {
  return (
    <span
      className="flex max-w-[280px] items-center gap-1 truncate rounded border border-purple-800 bg-purple-950/60 px-2 py-0.5 text-xs text-purple-300"
      title={text}
      data-testid={testId}
    >
      <Workflow className="h-3 w-3 shrink-0" />
      <span className="truncate">{text}</span>
    </span>
  );
}

/** "已接管: <path>" while an API workflow writes the storyboard scripts. */
export function TakenOverBadge({ status }: { status: ScriptStatus | null }) {
  const text = takenOverText(status);
  if (!text) return null;
  return <TakenOverPill text={text} />;
}

/** The shot editor's "API 接管模式" with the workflow's path ("未知" when it no longer exists). */
export function ApiTakeoverBadge({ path, testId }: { path: string | null; testId: string }) {
  return (
    <div
      className="flex items-center gap-2 rounded-md border border-purple-800 bg-purple-950/60 px-2 py-1.5 text-xs text-purple-300"
      data-testid={testId}
    >
      <Workflow className="h-3.5 w-3.5 shrink-0" />
      <span className="font-medium">API 接管模式</span>
      <span className="truncate" title={path ?? "未知"}>
        接口: {path ?? "未知"}
      </span>
    </div>
  );
}
