// One picture of the detail editor with its menu: "AI 重绘", "本地上传", "清除图片" and, for
// scenes, "从素材库/分镜选择".
import { useEffect, useRef, useState } from "react";
import { Eraser, ImageOff, Images, Loader2, MoreHorizontal, Upload, Wand2 } from "lucide-react";
import { cn } from "../../ui/primitives";
import { AssetImage } from "../AssetImage";

export interface EditorImageProps {
  src: string;
  aspect: string;
  /** "生成中..." over the picture while the core makes it. */
  generating: boolean;
  uploading: boolean;
  onRegenerate: () => void;
  onUpload: (file: File) => void;
  onClear: () => void;
  /** Scenes: choose from the library or the shots' frames. */
  onChoose?: () => void;
}

export function EditorImage({ src, aspect, generating, uploading, onRegenerate, onUpload, onClear, onChoose }: EditorImageProps) {
  const [menu, setMenu] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!menu) return;
    const close = (e: Event) => {
      if (e instanceof KeyboardEvent ? e.key === "Escape" : !box.current?.contains(e.target as Node)) setMenu(false);
    };
    document.addEventListener("mousedown", close);
    document.addEventListener("keydown", close);
    return () => {
      document.removeEventListener("mousedown", close);
      document.removeEventListener("keydown", close);
    };
  }, [menu]);

  const item = (label: string, icon: React.ReactNode, run: () => void, disabled = false) => (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      onClick={() => {
        setMenu(false);
        run();
      }}
      className="flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-xs hover:bg-accent disabled:opacity-50 disabled:hover:bg-transparent"
    >
      {icon}
      {label}
    </button>
  );

  return (
    <div ref={box} className="relative w-full overflow-hidden rounded-md border border-border bg-secondary/30" style={{ aspectRatio: aspect }} data-testid="editor-image">
      {src ? (
        <AssetImage src={src} className="h-full w-full" imgClassName="object-contain" />
      ) : (
        <div className="flex h-full w-full flex-col items-center justify-center gap-1 text-xs text-muted-foreground">
          <ImageOff className="h-5 w-5" />
          无图片
        </div>
      )}
      {(generating || uploading) && (
        <div className="absolute inset-0 flex items-center justify-center bg-black/60 text-xs text-white">
          <Loader2 className="mr-1 h-4 w-4 animate-spin" />
          {generating ? "生成中..." : "上传中..."}
        </div>
      )}
      <button
        type="button"
        title="图片操作"
        aria-label="图片操作"
        aria-haspopup="menu"
        aria-expanded={menu}
        onClick={() => setMenu((m) => !m)}
        className="absolute top-1 right-1 flex h-7 w-7 items-center justify-center rounded bg-black/60 text-white hover:bg-black/80"
      >
        <MoreHorizontal className="h-4 w-4" />
      </button>
      {menu && (
        <div role="menu" className={cn("absolute top-9 right-1 z-10 w-40 rounded-md border border-border bg-popover p-1 text-popover-foreground shadow-md", "bg-background")}>
          {item("AI 重绘", <Wand2 className="h-3.5 w-3.5" />, onRegenerate, !src)}
          {item("本地上传", <Upload className="h-3.5 w-3.5" />, () => input.current?.click())}
          {onChoose && item("从素材库/分镜选择", <Images className="h-3.5 w-3.5" />, onChoose)}
          {src && item("清除图片", <Eraser className="h-3.5 w-3.5" />, onClear)}
        </div>
      )}
      <input
        ref={input}
        type="file"
        accept="image/*"
        hidden
        data-testid="editor-image-input"
        onChange={(e) => {
          const f = e.target.files?.[0];
          e.target.value = "";
          if (f) onUpload(f);
        }}
      />
    </div>
  );
}
