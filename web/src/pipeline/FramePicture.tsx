// A frame's picture in the project's shape, with download and "更多操作", and its history.
import { useEffect, useRef, useState } from "react";
import { Download, ImageIcon, Library, MoreHorizontal, Trash2, Upload, Wand2 } from "lucide-react";
import { AssetImage } from "../assets/AssetImage";
import { AssetPicker } from "../assets/AssetPicker";
import type { Asset } from "../assets/assetMirror";
import { mediaAddress } from "../assets/localMedia";
import type { PickerShot } from "../assets/pickerEntries";
import { sendToBridge } from "../assets/resourceUpload";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import { ConfirmDialog, Dialog, cn } from "../ui/primitives";
import { CameraButton } from "./CameraDialog";
import type { Frame, FrameImageSource } from "./framesApi";
import { RegenerationDialog } from "./RegenerationDialog";
import { frameHistory, frameImage, frameTexts } from "./frameTexts";
import type { Shot } from "./storyboardMirror";

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export interface FramePictureProps {
  chapterId: string;
  shot: Shot;
  frame: Frame;
  aspect: string;
  projectId: string | undefined;
  /** The project's characters and scenes, for "从素材库/分镜选择". */
  assets: Asset[];
  otherShots: PickerShot[];
}

function MoreMenu({ onRegenerate, onUpload, onLibrary }: { onRegenerate?: () => void; onUpload: () => void; onLibrary: () => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    document.addEventListener("pointerdown", away);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", away);
      document.removeEventListener("keydown", key);
    };
  }, [open]);
  const item = "flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm hover:bg-accent disabled:cursor-not-allowed disabled:opacity-50";
  const choose = (fn: () => void) => () => {
    setOpen(false);
    fn();
  };
  return (
    <div ref={box} className="relative">
      <button
        type="button"
        title="更多操作"
        aria-label="更多操作"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex h-7 w-7 items-center justify-center rounded bg-black/60 text-white hover:bg-black/80"
      >
        <MoreHorizontal className="h-4 w-4" />
      </button>
      {open && (
        <div role="menu" className="absolute top-8 right-0 z-20 w-44 rounded-md border border-border bg-popover p-1 text-popover-foreground shadow-lg">
          <button type="button" role="menuitem" className={item} disabled={!onRegenerate} title="AI 重绘" onClick={onRegenerate && choose(onRegenerate)}>
            <Wand2 className="h-4 w-4" />
            AI 重绘
          </button>
          <button type="button" role="menuitem" className={item} onClick={choose(onUpload)}>
            <Upload className="h-4 w-4" />
            本地上传
          </button>
          <button type="button" role="menuitem" className={item} onClick={choose(onLibrary)}>
            <Library className="h-4 w-4" />
            从素材库/分镜选择
          </button>
        </div>
      )}
    </div>
  );
}

export function FramePicture({ chapterId, shot, frame, aspect, projectId, assets, otherShots }: FramePictureProps) {
  const texts = frameTexts(frame);
  const url = frameImage(shot, frame);
  const history = frameHistory(shot, frame);
  const [enlarged, setEnlarged] = useState(false);
  const [picking, setPicking] = useState(false);
  const [confirmClear, setConfirmClear] = useState(false);
  const [regenerating, setRegenerating] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const ids = { chapterId, shotId: shot.id, frame };

  // The core tells success ("上传成功", "图片已更新"); a refusal is shown here.
  const setImage = async (source: FrameImageSource, failed: string) => {
    try {
      await call("frames.setImage", { ...ids, source });
    } catch (err) {
      log.error("[ShotEditor] setImage failed:", err);
      notify({ title: failed, text: errorText(err), variant: "destructive" });
    }
  };

  const upload = async (file: File) => {
    try {
      const placed = await sendToBridge(file);
      await setImage({ upload: { path: placed.path, name: file.name } }, "上传失败");
    } catch (err) {
      log.error("[ShotEditor] upload failed:", err);
      notify({ title: "上传失败", text: errorText(err), variant: "destructive" });
    }
  };

  const restore = async (entry: string) => {
    try {
      await call("frames.restoreHistory", { ...ids, url: entry });
    } catch (err) {
      notify({ title: "操作失败", text: errorText(err), variant: "destructive" });
    }
  };

  const clearHistory = async () => {
    try {
      await call("frames.clearHistory", ids);
    } catch (err) {
      notify({ title: "操作失败", text: errorText(err), variant: "destructive" });
    }
  };

  const upright = aspect === "9 / 16";

  return (
    <div className="flex flex-col gap-2">
      <div
        className={cn(
          "group relative overflow-hidden rounded-md border border-border bg-secondary/30",
          upright ? "mx-auto h-[min(420px,50vh)] max-w-full" : "w-full",
        )}
        style={{ aspectRatio: aspect }}
        data-testid={`frame-picture-${frame}`}
        onDoubleClick={() => url && setEnlarged(true)}
      >
        {url ? (
          <AssetImage src={url} className="h-full w-full" imgClassName="object-contain" alt={texts.empty} />
        ) : (
          <div className="flex h-full w-full flex-col items-center justify-center gap-1 text-xs text-muted-foreground">
            <ImageIcon className="h-6 w-6" />
            {texts.empty}
          </div>
        )}
        <div className="absolute top-1.5 left-1.5">
          <CameraButton chapterId={chapterId} shot={shot} frame={frame} aspect={aspect} />
        </div>
        <div className="absolute top-1.5 right-1.5 flex gap-1">
          {url && (
            <a
              href={mediaAddress(url)}
              download={texts.download(shot.sequence)}
              title="下载图片"
              aria-label="下载图片"
              onClick={() => notify({ title: "下载成功", text: "图片已保存到本地" })}
              className="flex h-7 w-7 items-center justify-center rounded bg-black/60 text-white hover:bg-black/80"
            >
              <Download className="h-4 w-4" />
            </a>
          )}
          <MoreMenu
            onRegenerate={url ? () => setRegenerating(true) : undefined}
            onUpload={() => fileInput.current?.click()}
            onLibrary={() => setPicking(true)}
          />
        </div>
      </div>
      <input
        ref={fileInput}
        type="file"
        accept="image/*"
        className="hidden"
        data-testid={`frame-upload-${frame}`}
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) void upload(file);
        }}
      />

      <div className="flex flex-col gap-1" data-testid={`frame-history-${frame}`}>
        <div className="flex items-center justify-between text-xs text-muted-foreground">
          <span>历史版本 (点击切换)</span>
          {history.length > 0 && (
            <button
              type="button"
              title="清空历史记录"
              aria-label="清空历史记录"
              onClick={() => setConfirmClear(true)}
              className="flex h-6 w-6 items-center justify-center rounded hover:bg-accent hover:text-red-300"
            >
              <Trash2 className="h-3.5 w-3.5" />
            </button>
          )}
        </div>
        {history.length === 0 ? (
          <div className="text-xs text-muted-foreground/70">暂无历史</div>
        ) : (
          <div className="flex gap-1.5 overflow-x-auto pb-1">
            {history.map((entry, i) => (
              <button
                key={`${i}-${entry}`}
                type="button"
                title="点击恢复此版本"
                data-testid="history-entry"
                onClick={() => void restore(entry)}
                className="h-12 shrink-0 overflow-hidden rounded border border-border hover:border-blue-500"
                style={{ aspectRatio: aspect }}
              >
                <AssetImage src={entry} className="h-full w-full" loading="lazy" />
              </button>
            ))}
          </div>
        )}
      </div>

      <AssetPicker
        title={texts.pickerTitle}
        trigger={null}
        open={picking}
        onOpenChange={setPicking}
        assets={assets}
        selectedIds={[]}
        allowShots
        shots={otherShots}
        projectId={projectId}
        onSelect={(id, kind) => {
          const source: FrameImageSource =
            kind === "asset" ? { assetId: id } : kind === "resource" ? { resourceId: id } : { shot: { chapterId: shotChapter(otherShots, id) ?? chapterId, shotId: id } };
          void setImage(source, "操作失败");
        }}
      />
      <RegenerationDialog
        open={regenerating}
        imageUrl={url ?? ""}
        kind="frame"
        onClose={() => setRegenerating(false)}
        onAccept={async ({ resourceId }) => {
          // The rendered picture is a resource of the project; it becomes the frame, the history stays.
          if (!resourceId) throw new Error("生成结果不在资源库中");
          await call("frames.setImage", { ...ids, source: { resourceId } });
        }}
      />
      <ConfirmDialog
        open={confirmClear}
        onOpenChange={setConfirmClear}
        title="确认清空历史记录？"
        text="确定要清空所有历史图片记录吗？此操作无法撤销。"
        confirmLabel="确认清空"
        onConfirm={() => void clearHistory()}
      />
      <Dialog open={enlarged} onOpenChange={setEnlarged} title={texts.empty.replace("暂无", "")} wide className="max-h-[90vh] max-w-[90vw]">
        {url && <img src={mediaAddress(url)} alt="" className="mx-auto max-h-[75vh] max-w-full object-contain" />}
      </Dialog>
    </div>
  );
}

function shotChapter(shots: PickerShot[], shotId: string): string | undefined {
  const s = shots.find((x) => x.id === shotId) as (PickerShot & { chapterId?: string }) | undefined;
  return s?.chapterId;
}
