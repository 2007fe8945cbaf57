// The player area of the video tab: the running job with its progress, the failure with "重试",
// the clip with its history and download, or "暂无视频".
import { useState } from "react";
import { AlertCircle, Download, History, Loader2, Square, Video } from "lucide-react";
import { AssetVideo } from "../assets/AssetVideo";
import { mediaAddress } from "../assets/localMedia";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import { Button, Dialog, cn } from "../ui/primitives";
import type { Shot } from "./storyboardMirror";
import { errorText } from "./videoApi";

/** What the player area shows for a shot, in the order the states win. */
export type PlayerState = "generating" | "failed" | "clip" | "empty";

export function playerState(shot: Pick<Shot, "videoStatus" | "videoError" | "videoUrl">): PlayerState {
  if (shot.videoStatus === "generating") return "generating";
  if (shot.videoStatus === "failed" && shot.videoError) return "failed";
  if (shot.videoUrl) return "clip";
  return "empty";
}

function HistoryDialog({
  open,
  onOpenChange,
  history,
  current,
  onRestore,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  history: string[];
  current: string | undefined;
  onRestore: (url: string) => void;
}) {
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="视频生成历史"
      description="点击历史记录可恢复到当前分镜。"
      wide
      footer={
        <Button variant="outline" onClick={() => onOpenChange(false)}>
          关闭
        </Button>
      }
    >
      <div className="grid max-h-[60vh] grid-cols-2 gap-3 overflow-y-auto sm:grid-cols-3" data-testid="video-history">
        {history.map((url, i) => (
          <button
            key={`${i}-${url}`}
            type="button"
            onClick={() => onRestore(url)}
            aria-label={`恢复使用 #${history.length - i}`}
            aria-current={url === current ? "true" : undefined}
            data-testid="video-history-entry"
            className={cn(
              "group relative aspect-video overflow-hidden rounded-md border bg-black text-left",
              url === current ? "border-blue-500 ring-1 ring-blue-500" : "border-border hover:border-ring",
            )}
          >
            <AssetVideo src={url} controls={false} muted preload="metadata" className="pointer-events-none h-full w-full" videoClassName="object-contain" />
            <span className="absolute top-1 left-1 rounded bg-black/70 px-1.5 text-xs text-white">#{history.length - i}</span>
            <span className="absolute inset-0 flex items-center justify-center bg-black/60 text-sm font-medium text-white opacity-0 transition-opacity group-hover:opacity-100 group-focus-visible:opacity-100">
              恢复使用
            </span>
          </button>
        ))}
      </div>
    </Dialog>
  );
}

export interface VideoPlayerAreaProps {
  chapterId: string;
  shot: Shot;
  aspect: string;
  /** The running job's progress, 0–100. */
  progress: number;
  /** Who makes the clip, for "视频生成中... (…)". */
  maker: string;
  onCancel: () => void;
}

export function VideoPlayerArea({ chapterId, shot, aspect, progress, maker, onCancel }: VideoPlayerAreaProps) {
  const [historyOpen, setHistoryOpen] = useState(false);
  const state = playerState(shot);
  const history = shot.videoHistory ?? [];
  const ids = { chapterId, shotId: shot.id };

  const retry = async () => {
    try {
      await call("video.retry", ids);
    } catch (err) {
      log.error("[ShotEditor] video.retry failed:", err);
      notify({ title: "操作失败", text: errorText(err), variant: "destructive" });
    }
  };

  const restore = async (url: string) => {
    try {
      await call("video.restoreHistory", { ...ids, url });
      setHistoryOpen(false);
    } catch (err) {
      log.error("[ShotEditor] video.restoreHistory failed:", err);
      notify({ title: "操作失败", text: errorText(err), variant: "destructive" });
    }
  };

  const historyButton = history.length > 0 && (
    <button
      type="button"
      title="视频生成历史"
      aria-label="视频生成历史"
      onClick={() => setHistoryOpen(true)}
      className="flex h-7 items-center gap-1 rounded bg-black/60 px-1.5 text-xs text-white hover:bg-black/80"
    >
      <History className="h-4 w-4" />
      {history.length}
    </button>
  );

  const upright = aspect === "9 / 16";

  return (
    <div
      className={cn(
        "group relative overflow-hidden rounded-md border border-border bg-black/40",
        upright ? "mx-auto h-[min(420px,50vh)] max-w-full" : "w-full",
      )}
      style={{ aspectRatio: aspect }}
      data-testid="video-player-area"
      data-state={state}
    >
      {state === "generating" && (
        <div className="flex h-full w-full flex-col items-center justify-center gap-3 p-4 text-center">
          <Loader2 className="h-6 w-6 animate-spin text-blue-400" />
          <span className="text-sm" data-testid="video-progress-text">
            视频生成中... ({maker}) {progress}%
          </span>
          <div
            className="h-1.5 w-3/4 overflow-hidden rounded-full bg-secondary"
            role="progressbar"
            aria-label="视频生成进度"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={progress}
          >
            <div className="h-full bg-blue-500 transition-[width]" style={{ width: `${progress}%` }} />
          </div>
          <Button variant="destructive" size="sm" onClick={onCancel}>
            <Square />
            取消生成
          </Button>
        </div>
      )}
      {state === "failed" && (
        <div className="flex h-full w-full flex-col items-center justify-center gap-2 p-4 text-center">
          <AlertCircle className="h-6 w-6 text-red-400" />
          <span className="text-sm font-medium text-red-300">生成失败</span>
          <p className="line-clamp-3 max-w-full text-xs break-words text-muted-foreground" title={shot.videoError} data-testid="video-error">
            {shot.videoError}
          </p>
          <Button variant="outline" size="sm" onClick={() => void retry()}>
            重试
          </Button>
        </div>
      )}
      {state === "clip" && (
        <>
          <AssetVideo
            src={shot.videoUrl}
            controls
            playsInline
            preload="auto"
            className="h-full w-full"
            videoClassName="object-contain"
            data-testid="video-player"
          />
          <div className="absolute top-1.5 right-1.5 flex gap-1 opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100">
            {historyButton}
            <a
              href={mediaAddress(shot.videoUrl)}
              download={`shot-${shot.sequence}-video.mp4`}
              title="下载视频"
              aria-label="下载视频"
              className="flex h-7 w-7 items-center justify-center rounded bg-black/60 text-white hover:bg-black/80"
            >
              <Download className="h-4 w-4" />
            </a>
          </div>
        </>
      )}
      {state === "empty" && (
        <div className="flex h-full w-full flex-col items-center justify-center gap-2 text-xs text-muted-foreground">
          <Video className="h-6 w-6" />
          暂无视频
          {historyButton}
        </div>
      )}
      <HistoryDialog open={historyOpen} onOpenChange={setHistoryOpen} history={history} current={shot.videoUrl} onRestore={(url) => void restore(url)} />
    </div>
  );
}
