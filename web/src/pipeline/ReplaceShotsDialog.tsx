import { ConfirmDialog } from "../ui/primitives";

export interface ReplaceShotsDialogProps {
  /** How many shots of the chapter hold media, as the core counted them; null when closed. */
  shotsWithMedia: number | null;
  onClose: () => void;
  onConfirm: () => void;
}

/** Asked before "AI 生成分镜" replaces shots that already have frames, clips or voices. */
export function ReplaceShotsDialog({ shotsWithMedia, onClose, onConfirm }: ReplaceShotsDialogProps) {
  return (
    <ConfirmDialog
      open={shotsWithMedia !== null}
      onOpenChange={(open) => !open && onClose()}
      title="重新生成分镜"
      text={`本章已有 ${shotsWithMedia ?? 0} 个分镜包含画面、视频或配音。重新生成将替换本章的全部分镜，这些文件仍保留在资源库中。`}
      confirmLabel="重新生成"
      onConfirm={onConfirm}
    />
  );
}
