import { Loader2 } from "lucide-react";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { Button } from "../ui/primitives";

/** Covers the storyboard while a generation runs. */
export function GenerationCover({ progress }: { progress: number }) {
  return (
    <div
      className="absolute inset-0 z-30 flex flex-col items-center justify-center gap-3 bg-background/85 backdrop-blur-sm"
      data-testid="generation-cover"
      role="status"
    >
      <Loader2 className="h-10 w-10 animate-spin text-muted-foreground" />
      <div className="text-base font-medium">正在生成分镜...</div>
      <div className="text-2xl font-semibold tabular-nums" data-testid="generation-progress">
        {progress}%
      </div>
      <Button
        variant="outline"
        onClick={() => call("storyboard.cancelGeneration", {}).catch((err) => log.error("[Storyboard] Failed to cancel:", err))}
      >
        取消生成
      </Button>
    </div>
  );
}
