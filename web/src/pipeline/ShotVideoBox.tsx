// The video box of a shot card: the clip playing silently once it is made, the running job, or
// "未生成". The clip's length and the shot's duration are kept in step by the core.
import { Loader2 } from "lucide-react";
import { AssetVideo } from "../assets/AssetVideo";
import { Dialog, cn } from "../ui/primitives";
import { shotStartImage, type Shot } from "./storyboardMirror";

type BoxShot = Pick<Shot, "id" | "sequence" | "videoStatus" | "videoUrl" | "duration" | "startFrameImageUrl" | "imageUrl">;

/** What a timeline lane takes when the shot's clip is dropped on it. */
export function shotClipPayload(shot: BoxShot, clip: string): string {
  return JSON.stringify({ type: "video", name: `分镜 ${shot.sequence}`, url: clip, shotId: shot.id, thumbnail: shotStartImage(shot) });
}

export function ShotVideoBox({
  shot,
  onPreview,
  className,
}: {
  shot: BoxShot;
  onPreview: (url: string) => void;
  className?: string;
}) {
  const clip = shot.videoStatus === "completed" && shot.videoUrl ? shot.videoUrl : null;
  return (
    <div
      className={cn("group/video relative aspect-video w-full overflow-hidden rounded border border-border bg-secondary/30", className)}
      data-testid="shot-video"
      data-state={clip ? "clip" : shot.videoStatus === "generating" ? "generating" : "none"}
      // A made clip can be dragged onto a timeline lane.
      draggable={clip !== null}
      onDragStart={(e) => {
        if (!clip) return;
        const payload = shotClipPayload(shot, clip);
        e.dataTransfer.setData("application/json", payload);
        e.dataTransfer.setData("text/plain", payload);
        e.dataTransfer.effectAllowed = "copy";
      }}
      // The box is no way to select the shot.
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => {
        e.stopPropagation();
        if (clip) onPreview(clip);
      }}
    >
      {clip ? (
        <>
          <AssetVideo
            src={clip}
            controls={false}
            muted
            autoPlay
            loop
            playsInline
            preload="auto"
            className="h-full w-full"
            data-testid="shot-video-clip"
          />
          <span className="absolute top-0.5 right-0.5 rounded bg-green-900/80 px-1 text-[10px] text-green-300">已生成</span>
          <div className="absolute inset-0 flex flex-col items-center justify-center gap-0.5 bg-black/60 text-[10px] text-white opacity-0 transition-opacity group-hover/video:opacity-100">
            <span>{shot.duration ?? 0}s</span>
            <span>双击预览</span>
          </div>
        </>
      ) : shot.videoStatus === "generating" ? (
        <div className="flex h-full w-full flex-col items-center justify-center gap-0.5 text-[10px] text-muted-foreground">
          <Loader2 className="h-4 w-4 animate-spin text-blue-400" />
          <span>AI 绘制中...</span>
          <span>请稍候</span>
        </div>
      ) : (
        <div className="flex h-full w-full items-center justify-center">
          <span className="rounded bg-secondary px-1.5 py-px text-[10px] text-muted-foreground">未生成</span>
        </div>
      )}
    </div>
  );
}

/** The storyboard screen's video preview: a large dark player that starts at once. */
export function VideoPreviewDialog({ url, onClose }: { url: string | null; onClose: () => void }) {
  return (
    <Dialog open={url !== null} onOpenChange={(open) => !open && onClose()} title="视频预览" wide className="max-w-[90vw] bg-black">
      {url && (
        <AssetVideo src={url} controls autoPlay playsInline className="h-[75vh] w-full bg-black" videoClassName="object-contain" data-testid="video-preview-player" />
      )}
    </Dialog>
  );
}
