import { Workflow } from "lucide-react";
import { takenOverText } from "./scriptStatus";
import type { ScriptStatus } from "./storyboardMirror";

/** "已接管: <path>" while an API workflow writes the storyboard scripts. */
export function TakenOverBadge({ status }: { status: ScriptStatus | null }) {
  const text = takenOverText(status);
  if (!text) return null;
  return (
    <span
      className="flex max-w-[280px] items-center gap-1 truncate rounded border border-purple-800 bg-purple-950/60 px-2 py-0.5 text-xs text-purple-300"
      title={text}
      data-testid="taken-over-badge"
    >
      <Workflow className="h-3 w-3 shrink-0" />
      <span className="truncate">{text}</span>
    </span>
  );
}
