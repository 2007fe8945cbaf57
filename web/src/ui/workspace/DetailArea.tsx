import { useState } from "react";
import { AssetEditor, type RegenerateTarget } from "../../assets/library/AssetEditor";
import { useAssetStorage } from "../../assets/assetMirror";
import { useStoryboard } from "../../pipeline/storyboardMirror";
import { RegenerationDialog } from "../../pipeline/RegenerationDialog";
import { ShotEditor } from "../../pipeline/ShotEditor";
import { ClipProperties } from "../../timeline/ClipProperties";
import { findClip, useTimeline } from "../../timeline/timelineMirror";
import { detailContent } from "./detailContent";

/** The right column: clip properties, asset or shot editor, or a hint card. */
export function DetailArea({ activeTab, width }: { activeTab: string | undefined; width: number }) {
  const clipSelected = useTimeline((s) => findClip(s?.tracks ?? [], s?.selectedClipId) !== null);
  const shotSelected = useStoryboard((s) => !!s?.selectedShotId);
  const assetSelected = useAssetStorage((s) => !!s?.currentAssetId);
  const content = detailContent({ activeTab, clipSelected, assetSelected, shotSelected });
  // "AI 重绘" of an asset picture; the dialog outlives the editor, its result still reaches the asset.
  const [regenerating, setRegenerating] = useState<RegenerateTarget | null>(null);

  return (
    <aside
      className="max-w-[32vw] shrink-0 overflow-y-auto border-l border-border bg-background p-3"
      style={{ width }}
      data-testid="detail-area"
    >
      {content.kind === "card" ? (
        <div className="rounded-lg border border-border bg-card p-4 text-card-foreground">
          <div className="mb-2 text-sm font-semibold">选中项</div>
          <div className="text-sm text-muted-foreground" data-testid="detail-hint">
            {content.text}
          </div>
        </div>
      ) : content.kind === "asset" ? (
        <AssetEditor onRegenerate={(_view, target) => setRegenerating(target)} />
      ) : content.kind === "shot" ? (
        <ShotEditor />
      ) : content.kind === "clip" ? (
        <ClipProperties />
      ) : null}
      <RegenerationDialog
        open={!!regenerating}
        imageUrl={regenerating?.imageUrl ?? ""}
        kind={regenerating?.kind ?? "character"}
        onClose={() => setRegenerating(null)}
        onAccept={({ imageUrl }) => (regenerating ? regenerating.accept(imageUrl) : false)}
      />
    </aside>
  );
}
