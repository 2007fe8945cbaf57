import { useState, type ReactNode, type SyntheticEvent, type VideoHTMLAttributes } from "react";
import { Loader2, VideoOff } from "lucide-react";
import { log } from "../bridge/log";
import { cn } from "../ui/primitives";
import { mediaFitClasses } from "./AssetImage";
import { fileNameOf, isLocalMediaUrl, mediaAddress } from "./localMedia";

/**
 * The address to play a record's video from. Local files stream from the bridge with Range
 * requests, so nothing is read into memory ahead of playing.
 */
export async function preloadAssetVideo(url: string): Promise<string> {
  if (isLocalMediaUrl(url)) console.debug(`[AssetVideo] Preloading local video: ${url}`);
  return mediaAddress(url) ?? url;
}

export interface AssetVideoProps extends Omit<VideoHTMLAttributes<HTMLVideoElement>, "src" | "className"> {
  src: string | null | undefined;
  fallback?: ReactNode;
  /** Classes of the box; the video fills it. */
  className?: string;
  videoClassName?: string;
}

type Status = "loading" | "ready" | "failed";

function Note({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div className={cn("flex h-full w-full flex-col items-center justify-center gap-1 bg-secondary/40 p-1 text-xs text-muted-foreground", className)}>
      {children}
    </div>
  );
}

/** A video from a record's media URL, with its loading and failure states. */
export function AssetVideo({ src, fallback, className, videoClassName, controls = true, ...video }: AssetVideoProps) {
  const [state, setState] = useState<{ src: typeof src; status: Status }>({ src, status: "loading" });
  const status: Status = state.src === src ? state.status : "loading";
  if (state.src !== src) setState({ src, status: "loading" });

  if (!src) {
    return (
      <div className={cn("relative overflow-hidden", className)}>
        <Note>无效视频</Note>
      </div>
    );
  }
  if (status === "failed") {
    return (
      <div className={cn("relative overflow-hidden", className)} data-testid="asset-video-failed">
        {fallback ?? (
          <Note>
            <VideoOff className="h-5 w-5 shrink-0" />
            <span>加载失败</span>
            <span className="max-w-full truncate text-[10px]">{fileNameOf(src)}</span>
          </Note>
        )}
      </div>
    );
  }

  const ready = (e: SyntheticEvent<HTMLVideoElement>, own?: (e: SyntheticEvent<HTMLVideoElement>) => void) => {
    setState({ src, status: "ready" });
    own?.(e);
  };
  // Nothing arrives before playing when the caller asked not to preload.
  const waiting = status === "loading" && video.preload !== "none";

  return (
    <div className={cn("relative overflow-hidden", className)}>
      <video
        {...video}
        controls={controls}
        src={mediaAddress(src)}
        onLoadedMetadata={(e) => ready(e, video.onLoadedMetadata)}
        onLoadedData={(e) => ready(e, video.onLoadedData)}
        onError={(e) => {
          log.error("[AssetVideo] Video playback error:", e.currentTarget.error?.message ?? src);
          setState({ src, status: "failed" });
          video.onError?.(e);
        }}
        className={cn(mediaFitClasses(videoClassName), videoClassName)}
      />
      {waiting && (
        <Note className="absolute inset-0">
          <Loader2 className="h-4 w-4 animate-spin" />
          <span>加载视频中...</span>
        </Note>
      )}
    </div>
  );
}
