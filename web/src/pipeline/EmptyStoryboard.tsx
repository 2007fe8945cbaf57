import { Clapperboard, Plus, Wand2 } from "lucide-react";
import { Button } from "../ui/primitives";
import type { ScriptStatus } from "./storyboardMirror";
import { TakenOverBadge } from "./TakenOverBadge";

export interface EmptyStoryboardProps {
  /** The chapter's stored text is not empty. */
  hasText: boolean;
  status: ScriptStatus | null;
  onAdd: () => void;
  onGenerate: () => void;
}

/** A chapter without shots: add one by hand or let the model write them. */
export function EmptyStoryboard({ hasText, status, onAdd, onGenerate }: EmptyStoryboardProps) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 text-muted-foreground" data-testid="storyboard-empty">
      <Clapperboard className="h-16 w-16 opacity-30" />
      <p>该章节暂无分镜。</p>
      <div className="flex items-center gap-2">
        <Button variant="outline" onClick={onAdd}>
          <Plus />
          手动添加
        </Button>
        <Button onClick={onGenerate} disabled={!hasText}>
          <Wand2 />
          AI 生成分镜
        </Button>
        <TakenOverBadge status={status} />
      </div>
      {!hasText && <p className="text-xs">章节内容为空</p>}
    </div>
  );
}
