import { useMemo } from "react";
import { Check, Mountain, Plus, User } from "lucide-react";
import { call, type MethodName, type ParamsOf } from "../bridge";
import { log } from "../bridge/log";
import { useAssetStorage, type Character, type Scene } from "../assets/assetMirror";
import { notify } from "../ui/notices/noticeStore";
import { Button, Dialog } from "../ui/primitives";
import { isSuggestionAdded } from "./potentialAssets";
import { useChapterSuggestions } from "./storyboardMirror";

const noCharacters: Character[] = [];
const noScenes: Scene[] = [];

function act<M extends MethodName>(method: M, params: ParamsOf<M>): void {
  call(method, params).catch((err) => {
    log.error(`[Storyboard] ${method} failed:`, err);
    notify({ title: "添加失败", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
  });
}

export interface PotentialAssetsDialogProps {
  chapterId: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

/** "检测到潜在素材": the characters and scenes the model found, each one click from the library. */
export function PotentialAssetsDialog({ chapterId, open, onOpenChange }: PotentialAssetsDialogProps) {
  const suggestions = useChapterSuggestions(chapterId);
  const characters = useAssetStorage((s) => s?.characters ?? noCharacters);
  const scenes = useAssetStorage((s) => s?.scenes ?? noScenes);
  const added = useMemo(() => suggestions.map((s) => isSuggestionAdded(s, characters, scenes)), [suggestions, characters, scenes]);
  const allAdded = added.every(Boolean);

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="检测到潜在素材"
      wide
      footer={
        <>
          <Button
            variant="secondary"
            disabled={suggestions.length === 0 || allAdded}
            onClick={() => act("storyboard.addAllSuggestions", { chapterId })}
          >
            一键全部添加
          </Button>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            关闭
          </Button>
        </>
      }
    >
      {suggestions.length === 0 ? (
        <p className="py-10 text-center text-sm text-muted-foreground">当前章节暂无潜在素材建议</p>
      ) : (
        <div className="grid max-h-[60vh] grid-cols-2 gap-3 overflow-y-auto pr-1" data-testid="suggestion-list">
          {suggestions.map((s, index) => {
            const Icon = s.type === "character" ? User : Mountain;
            const description = typeof s.description === "string" ? s.description : "";
            const prompt = typeof s.image_prompt === "string" ? s.image_prompt : "";
            return (
              <div key={`${s.type}-${index}`} className="flex gap-3 rounded-md border border-border bg-card p-3" data-testid="suggestion">
                <Icon className="mt-0.5 h-4 w-4 shrink-0 text-muted-foreground" />
                <div className="flex min-w-0 flex-1 flex-col gap-1">
                  <div className="flex items-center gap-1 text-sm font-medium">
                    <span className="truncate">{s.name}</span>
                    {added[index] && <Check className="h-3.5 w-3.5 shrink-0 text-green-500" aria-label="已在素材库" />}
                  </div>
                  {description && (
                    <p className="line-clamp-2 text-xs text-muted-foreground" title={description}>
                      {description}
                    </p>
                  )}
                  {prompt && (
                    <div className="truncate rounded bg-secondary px-1.5 py-0.5 font-mono text-[10px] text-muted-foreground" title={prompt}>
                      {prompt}
                    </div>
                  )}
                </div>
                <div className="shrink-0 self-center">
                  {added[index] ? (
                    <span className="text-xs text-muted-foreground">已添加</span>
                  ) : (
                    <Button size="sm" variant="outline" onClick={() => act("storyboard.addSuggestion", { chapterId, index })}>
                      <Plus />
                      添加
                    </Button>
                  )}
                </div>
              </div>
            );
          })}
        </div>
      )}
    </Dialog>
  );
}
