// "属性面板": the selected clip's preview, name, speed (audio), times and source, in the right
// detail column.
import { useState } from "react";
import { Trash2 } from "lucide-react";
import { AssetImage } from "../assets/AssetImage";
import { fileNameOf, mediaAddress } from "../assets/localMedia";
import { Button, Input, Label } from "../ui/primitives";
import { formatSeconds } from "./timeFormat";
import { timelineCall } from "./timelineActions";
import { useSelectedClip, type Clip } from "./timelineMirror";
import { usePausedCommit } from "./pausedCommit";

const VIDEO_FILE = /\.(mp4|mov)$/i;

function ClipPreview({ clip }: { clip: Clip }) {
  const box = "aspect-video w-full overflow-hidden rounded-md border border-border bg-black";
  if (!clip.src) {
    return <div className={`${box} flex items-center justify-center text-sm text-muted-foreground`}>无预览</div>;
  }
  if (VIDEO_FILE.test(clip.src.split("?")[0])) {
    return <video key={clip.src} className={box} src={mediaAddress(clip.src)} controls preload="metadata" data-testid="clip-preview-video" />;
  }
  if (clip.type === "video" || clip.type === "image") {
    return <AssetImage src={clip.src} className={box} imgClassName="object-contain" alt={clip.name} />;
  }
  return <div className={`${box} flex items-center justify-center text-sm text-muted-foreground`}>{`${clip.type} Clip`}</div>;
}

const SPEED_SLIDER = { min: 0.25, max: 4, step: 0.25 };
const SPEED_FIELD = { min: 0.1, max: 10, step: 0.1 };

function changeSpeed(clip: Clip, speed: number) {
  if (!Number.isFinite(speed)) return;
  const clamped = Math.min(SPEED_FIELD.max, Math.max(SPEED_FIELD.min, Math.round(speed * 100) / 100));
  if (Math.abs(clamped - (clip.speed || 1)) < 1e-9) return;
  return timelineCall("timeline.changeClipSpeed", { trackId: clip.trackId, clipId: clip.id, speed: clamped });
}

function SpeedControls({ clip }: { clip: Clip }) {
  const speed = clip.speed || 1;
  // The number field sends on a pause or on leaving it; the slider when it is let go.
  const field = usePausedCommit(clip.id, String(speed), (_id, text) => changeSpeed(clip, Number(text)));
  const [sliding, setSliding] = useState<number | null>(null);
  const release = () => {
    if (sliding === null) return;
    const value = sliding;
    void Promise.resolve(changeSpeed(clip, value)).finally(() => setSliding(null));
  };
  return (
    <div className="space-y-2 rounded-md border border-border p-3">
      <div className="text-sm font-medium">播放控制</div>
      <Label htmlFor="clip-speed" className="text-xs text-muted-foreground">
        播放速度
      </Label>
      <Input
        id="clip-speed"
        type="number"
        min={SPEED_FIELD.min}
        max={SPEED_FIELD.max}
        step={SPEED_FIELD.step}
        value={field.value}
        onChange={(e) => field.change(e.target.value)}
        onBlur={field.flush}
        onKeyDown={(e) => e.key === "Enter" && field.flush()}
        className="h-8"
      />
      <input
        type="range"
        aria-label="播放速度滑块"
        min={SPEED_SLIDER.min}
        max={SPEED_SLIDER.max}
        step={SPEED_SLIDER.step}
        value={sliding ?? speed}
        onChange={(e) => setSliding(Number(e.target.value))}
        onPointerUp={release}
        onKeyUp={release}
        onBlur={release}
        className="w-full accent-primary"
      />
      {/* Each label under its own place on the slider: 1x sits a fifth of the way along. */}
      <div className="relative h-3 text-[10px] text-muted-foreground">
        <span className="absolute left-0">0.25x</span>
        <span className="absolute -translate-x-1/2" style={{ left: `${((1 - SPEED_SLIDER.min) / (SPEED_SLIDER.max - SPEED_SLIDER.min)) * 100}%` }}>
          1x
        </span>
        <span className="absolute right-0">4x</span>
      </div>
    </div>
  );
}

export function ClipProperties() {
  const selected = useSelectedClip();
  const clip = selected?.clip;
  // The key names track and clip, so a name still pending when another clip is chosen goes to its own clip.
  const key = clip && selected ? JSON.stringify([selected.track.id, clip.id]) : "";
  const name = usePausedCommit(key, clip?.name ?? "", (forKey, value) => {
    if (!forKey) return;
    const [trackId, clipId] = JSON.parse(forKey) as [string, string];
    return timelineCall("timeline.updateClip", { trackId, clipId, changes: { name: value } });
  });
  if (!clip || !selected) return null;

  return (
    <div className="space-y-4" data-testid="clip-properties">
      <h2 className="text-sm font-semibold">属性面板</h2>
      <ClipPreview clip={clip} />
      <div className="space-y-1.5">
        <Label htmlFor="clip-name">名称</Label>
        <Input
          id="clip-name"
          value={name.value}
          onChange={(e) => name.change(e.target.value)}
          onBlur={name.flush}
          onKeyDown={(e) => e.key === "Enter" && name.flush()}
          className="h-8"
        />
      </div>
      {clip.type === "audio" && <SpeedControls key={clip.id} clip={clip} />}
      <div className="space-y-1 text-sm text-muted-foreground">
        <div data-testid="clip-start">开始时间: {formatSeconds(clip.startTime)}</div>
        <div data-testid="clip-duration">持续时间: {formatSeconds(clip.duration)}</div>
        <div className="truncate" title={clip.src}>
          源: {clip.src ? fileNameOf(clip.src) : ""}
        </div>
      </div>
      <Button variant="destructive" size="sm" className="w-full" onClick={() => void timelineCall("timeline.removeClip", { trackId: selected.track.id, clipId: clip.id })}>
        <Trash2 />
        删除片段
      </Button>
    </div>
  );
}
