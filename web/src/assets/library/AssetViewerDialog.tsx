import type { AspectRatio } from "../../project/storyMirror";
import { Button, Dialog } from "../../ui/primitives";
import { AssetImage } from "../AssetImage";
import type { Character, Scene } from "../assetMirror";
import { storedImages } from "./assetEdits";
import { sceneAspect, typeLabel, VIEW_PANE_LABELS, VIEWS, type AssetKind } from "./assetLabels";

export interface AssetViewerDialogProps {
  kind: AssetKind;
  /** null while closed. */
  asset: Character | Scene | null;
  ratio: AspectRatio | undefined;
  onClose: () => void;
}

function Picture({ src, aspect, label }: { src: string; aspect: string; label?: string }) {
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-1">
      {label && <span className="text-xs text-muted-foreground">{label}</span>}
      <div className="w-full overflow-hidden rounded-md border border-border bg-secondary/40" style={{ aspectRatio: aspect }}>
        {src ? (
          <AssetImage src={src} className="h-full w-full" imgClassName="object-contain" />
        ) : (
          <div className="flex h-full w-full items-center justify-center text-xs text-muted-foreground">暂无图片</div>
        )}
      </div>
    </div>
  );
}

/** The read-only view of an asset: its pictures, description and prompt. */
export function AssetViewerDialog({ kind, asset, ratio, onClose }: AssetViewerDialogProps) {
  const label = typeLabel(asset?.type);
  return (
    <Dialog
      open={asset !== null}
      onOpenChange={(o) => !o && onClose()}
      wide
      title={
        <span>
          {asset?.name}
          {label && <span className="ml-2 text-sm font-normal text-muted-foreground">{label}</span>}
        </span>
      }
      footer={<Button onClick={onClose}>关闭</Button>}
    >
      {asset && (
        <div className="flex max-h-[65vh] flex-col gap-4 overflow-y-auto" data-testid="asset-viewer">
          {kind === "character" ? (
            <div className="flex gap-3">
              {VIEWS.map((v) => (
                <Picture key={v} src={storedImages(asset as Character)[v]} aspect="9 / 16" label={VIEW_PANE_LABELS[v]} />
              ))}
            </div>
          ) : (
            <Picture src={asset.imageUrl ?? ""} aspect={sceneAspect(ratio)} />
          )}
          <div className="flex flex-col gap-1">
            <span className="text-sm font-medium">描述</span>
            <p className="text-sm whitespace-pre-wrap text-muted-foreground">{asset.description || "暂无描述"}</p>
          </div>
          {asset.prompt && (
            <div className="flex flex-col gap-1">
              <span className="text-sm font-medium">提示词 (Prompt)</span>
              <p className="rounded-md bg-secondary/40 p-2 font-mono text-xs whitespace-pre-wrap">{asset.prompt}</p>
            </div>
          )}
        </div>
      )}
    </Dialog>
  );
}
