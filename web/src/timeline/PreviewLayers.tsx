// The elements of the preview: one layer per picture or video clip, one audio element per sound
// clip. Clips about to start are mounted hidden and waiting at their first frame, so they show
// at once when the playhead reaches them.
import { memo, useEffect, useRef } from "react";
import { AssetImage } from "../assets/AssetImage";
import { AssetVideo } from "../assets/AssetVideo";
import { loadLocalAudio } from "../assets/localAudio";
import { cn } from "../ui/primitives";
import { clipSpeed, sourcePosition, type PlacedClip, type PreviewRole } from "./previewClips";
import { syncMedia, type MediaLike } from "./previewSync";

interface LayerProps {
  placed: PlacedClip;
  /** Timeline seconds. */
  time: number;
  playing: boolean;
}

/** Videos may be this far off the clock while playing before they are sought again. */
const VIDEO_TOLERANCE = 0.1;
const AUDIO_TOLERANCE = 0.2;

function follow(el: MediaLike | null | undefined, { placed, time, playing }: LayerProps, tolerance: number): void {
  if (!el) return;
  const { clip, active } = placed;
  syncMedia(el, {
    position: active ? sourcePosition(clip, time, el.duration) : 0,
    rate: clipSpeed(clip),
    playing: active && playing,
    tolerance,
    muteIfRefused: tolerance === VIDEO_TOLERANCE,
  });
}

function PreviewVideo(props: LayerProps) {
  const box = useRef<HTMLDivElement>(null);
  const sync = () => follow(box.current?.querySelector("video"), props, VIDEO_TOLERANCE);
  useEffect(sync);
  return (
    <div ref={box} className="h-full w-full">
      <AssetVideo
        src={props.placed.clip.src}
        controls={false}
        preload="auto"
        playsInline
        onLoadedMetadata={sync}
        className="h-full w-full"
        videoClassName="object-contain"
      />
    </div>
  );
}

type VisualProps = LayerProps & { role: PreviewRole };

function VisualLayer({ role, ...props }: VisualProps) {
  const { clip, active, order } = props.placed;
  return (
    <div
      className={cn("absolute inset-0", !active && "invisible")}
      style={{ zIndex: order }}
      data-testid="preview-layer"
      data-clip-id={clip.id}
      data-role={role}
      data-active={active ? "true" : "false"}
      aria-hidden={!active}
    >
      {!clip.src ? (
        <div className="flex h-full w-full items-center justify-center bg-neutral-900 p-2 text-center text-sm text-neutral-200">
          {clip.name}
        </div>
      ) : role === "video" ? (
        <PreviewVideo {...props} />
      ) : (
        <AssetImage src={clip.src} alt={clip.name} className="h-full w-full" imgClassName="object-cover" />
      )}
    </div>
  );
}

/** Pictures and names do not change with the clock: only videos redraw every frame. */
export const PreviewVisualLayer = memo(
  VisualLayer,
  (a: VisualProps, b: VisualProps) =>
    a.role === b.role &&
    a.placed.clip === b.placed.clip &&
    a.placed.active === b.placed.active &&
    a.placed.order === b.placed.order &&
    (a.role !== "video" || (a.time === b.time && a.playing === b.playing)),
);

export function PreviewAudio(props: LayerProps) {
  const ref = useRef<HTMLAudioElement>(null);
  const { clip, active } = props.placed;
  const sync = () => follow(ref.current, props, AUDIO_TOLERANCE);
  useEffect(sync);
  return (
    <audio
      ref={ref}
      src={loadLocalAudio(clip.src).src}
      preload="auto"
      onLoadedMetadata={sync}
      data-testid="preview-audio"
      data-clip-id={clip.id}
      data-active={active ? "true" : "false"}
    />
  );
}
