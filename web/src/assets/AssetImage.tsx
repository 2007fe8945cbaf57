import { useEffect, useState, type ImgHTMLAttributes, type ReactNode } from "react";
import { ImageOff, Loader2 } from "lucide-react";
import { log } from "../bridge/log";
import { cn } from "../ui/primitives";
import { fileNameOf, isLocalMediaUrl, mediaAddress, pathFromLocalMediaUrl } from "./localMedia";

export interface AssetImageProps extends Omit<ImgHTMLAttributes<HTMLImageElement>, "src" | "className"> {
  src: string | null | undefined;
  /** Shown instead of the picture when it cannot be loaded. */
  fallback?: ReactNode;
  /** Classes of the box; the picture fills it. */
  className?: string;
  imgClassName?: string;
}

type Status = "loading" | "loaded" | "failed";

/**
 * Media fill their box unless the caller says how they fit: two object-fit classes on one
 * element would leave the choice to the style sheet's order, where "cover" comes last.
 */
export function mediaFitClasses(extra: string | undefined): string {
  return /(^|\s)object-(contain|cover|fill|none|scale-down)(\s|$)/.test(extra ?? "") ? "h-full w-full" : "h-full w-full object-cover";
}

/** A picture from a record's media URL: local project files through the bridge, others directly. */
export function AssetImage({ src, fallback, className, imgClassName, alt = "", ...img }: AssetImageProps) {
  const [state, setState] = useState<{ src: typeof src; status: Status }>({ src, status: "loading" });
  // A new source starts over; the old one's events no longer count.
  const status: Status = state.src === src ? state.status : "loading";
  if (state.src !== src) setState({ src, status: "loading" });

  useEffect(() => {
    if (src && isLocalMediaUrl(src)) console.debug(`[AssetImage] Loading local image: ${pathFromLocalMediaUrl(src, { image: true })}`);
  }, [src]);

  if (!src) return <div className={cn("bg-secondary/40", className)} data-testid="asset-image-empty" />;

  const fail = () => {
    if (isLocalMediaUrl(src)) log.error(`Failed to load local asset: ${src}`);
    setState({ src, status: "failed" });
  };

  if (status === "failed") {
    return (
      <div className={cn("relative overflow-hidden", className)} data-testid="asset-image-failed">
        {fallback ?? (
          <div className="flex h-full w-full flex-col items-center justify-center gap-1 bg-secondary/40 p-1 text-muted-foreground">
            <ImageOff className="h-5 w-5 shrink-0" />
            <span className="max-w-full truncate text-[10px]">{fileNameOf(src)}</span>
          </div>
        )}
      </div>
    );
  }

  return (
    <div className={cn("relative overflow-hidden", className)}>
      <img
        {...img}
        alt={alt}
        src={mediaAddress(src)}
        draggable={false}
        ref={(el) => {
          // A picture from the cache may be complete before React listens.
          if (el?.complete && el.naturalWidth > 0 && status === "loading") setState({ src, status: "loaded" });
        }}
        onLoad={() => setState({ src, status: "loaded" })}
        onError={fail}
        className={cn(mediaFitClasses(imgClassName), imgClassName)}
      />
      {status === "loading" && (
        <div className="absolute inset-0 flex items-center justify-center bg-secondary/40" data-testid="asset-image-loading">
          <Loader2 className="h-4 w-4 animate-spin text-muted-foreground" />
        </div>
      )}
    </div>
  );
}
