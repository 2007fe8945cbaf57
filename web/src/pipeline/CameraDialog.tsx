// "3D 视角控制": where the camera stands for re-rendering a frame. A disc with the frame's
// picture upright in its centre and a camera on an orbit around it, drawn with CSS 3D
// transforms; presets, sliders, the switch and the reset on the right. The core keeps the
// setting and its ranges: the dialog shows the shot's setting from the mirror and sends each
// change (a drag at most once per animation frame). The view's own tilt, turn and scale are
// only how the user looks at the scene.
import { useEffect, useMemo, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { Camera, RotateCcw } from "lucide-react";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { AssetImage } from "../assets/AssetImage";
import { notify } from "../ui/notices/noticeStore";
import { Dialog, cn } from "../ui/primitives";
import { CameraSender, type CameraCalls, type CameraTarget } from "./cameraSender";
import type { Frame } from "./framesApi";
import type { Shot } from "./storyboardMirror";

export interface CameraSetting {
  horizontal: number;
  vertical: number;
  zoom: number;
  enable: boolean;
}

/** What the control shows for a frame without a setting. */
const SHOWN_BY_DEFAULT: CameraSetting = { horizontal: 0, vertical: 0, zoom: 5, enable: false };

export function frameCamera(shot: Shot, frame: Frame): CameraSetting {
  const stored = (frame === "start" ? shot.startFrameCamera : shot.endFrameCamera) ?? {};
  return {
    horizontal: typeof stored.horizontal === "number" ? stored.horizontal : SHOWN_BY_DEFAULT.horizontal,
    vertical: typeof stored.vertical === "number" ? stored.vertical : SHOWN_BY_DEFAULT.vertical,
    zoom: typeof stored.zoom === "number" ? stored.zoom : SHOWN_BY_DEFAULT.zoom,
    enable: stored.enable === true,
  };
}

const PRESETS: { label: string; horizontal: number; vertical: number }[] = [
  { label: "俯视", horizontal: 0, vertical: 89 },
  { label: "左", horizontal: 270, vertical: 0 },
  { label: "正", horizontal: 0, vertical: 0 },
  { label: "右", horizontal: 90, vertical: 0 },
  { label: "背", horizontal: 180, vertical: 0 },
  { label: "仰视", horizontal: 0, vertical: -30 },
];

const cameraCalls: CameraCalls = {
  turn: (t, by) => call("frames.turnCamera", { ...t, ...by }),
  set: (t, camera) => call("frames.setCamera", { ...t, camera }),
  reset: (t) => call("frames.resetCamera", t),
};

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** How the user looks at the scene: not part of the setting. */
interface ViewAngle {
  tilt: number;
  rotation: number;
  scale: number;
}
const START_VIEW: ViewAngle = { tilt: 60, rotation: 45, scale: 0.6 };

const DISC = 800; // px, the ground disc's diameter: the farthest camera (350) stands on it
const PICTURE_LONG_SIDE = 120;

function pictureSize(aspect: string): { width: number; height: number } {
  const [w, h] = aspect.split("/").map((x) => Number(x.trim()));
  if (!(w > 0 && h > 0)) return { width: PICTURE_LONG_SIDE, height: PICTURE_LONG_SIDE };
  return w >= h
    ? { width: PICTURE_LONG_SIDE, height: Math.round((PICTURE_LONG_SIDE * h) / w) }
    : { width: Math.round((PICTURE_LONG_SIDE * w) / h), height: PICTURE_LONG_SIDE };
}

/** An element of the 3D scene, centred on its parent's origin. */
function Face({ width, height, transform, className, style, children, origin = "50% 50%" }: {
  width: number;
  height: number;
  transform: string;
  className?: string;
  style?: CSSProperties;
  children?: ReactNode;
  origin?: string;
}) {
  const [ox, oy] = origin.split(" ");
  const left = ox === "50%" ? -width / 2 : 0;
  const top = oy === "100%" ? -height : oy === "50%" ? -height / 2 : 0;
  return (
    <div
      className={cn("absolute", className)}
      style={{ width, height, left, top, transform, transformOrigin: origin, transformStyle: "preserve-3d", ...style }}
    >
      {children}
    </div>
  );
}

/** The camera body, its field of view (four planes) and the "TARGET" frame at the subject. */
function CameraRig({ distance, picture }: { distance: number; picture: { width: number; height: number } }) {
  const halfW = picture.width / 2 + 10;
  const halfH = picture.height / 2 + 10;
  const slantTop = Math.hypot(distance, halfH);
  const slantSide = Math.hypot(distance, halfW);
  const alpha = (Math.atan2(halfH, distance) * 180) / Math.PI;
  const beta = (Math.atan2(halfW, distance) * 180) / Math.PI;
  const body = "border border-sky-300/80 bg-sky-500/70";
  const fov = "bg-sky-400/10 border-0";
  const triangle = { clipPath: "polygon(50% 100%, 0 0, 100% 0)" };
  return (
    <>
      {/* Body: 36 wide (x), 28 deep (y, the lens towards the subject), 24 high (z). */}
      <Face width={36} height={24} transform="translateY(14px) rotateX(-90deg)" className={body} />
      <Face width={36} height={24} transform="translateY(-14px) rotateX(90deg)" className={body}>
        <div className="absolute top-1/2 left-1/2 h-4 w-4 -translate-x-1/2 -translate-y-1/2 rounded-full border-2 border-white/80 bg-slate-900" />
      </Face>
      <Face width={36} height={28} transform="translateZ(12px)" className={body} />
      <Face width={36} height={28} transform="translateZ(-12px)" className={body} />
      <Face width={24} height={28} transform="translateX(18px) rotateY(90deg)" className={body} />
      <Face width={24} height={28} transform="translateX(-18px) rotateY(90deg)" className={body} />
      {/* Field of view: from the lens (y = −14) to the frame around the subject. */}
      <div className="absolute" style={{ transform: "translateY(-14px)", transformStyle: "preserve-3d" }}>
        <Face width={halfW * 2} height={slantTop} origin="50% 100%" transform={`rotateX(${-alpha}deg)`} className={fov} style={triangle} />
        <Face width={halfW * 2} height={slantTop} origin="50% 100%" transform={`rotateX(${alpha}deg)`} className={fov} style={triangle} />
        <Face width={halfH * 2} height={slantSide} origin="50% 100%" transform={`rotateZ(${beta}deg) rotateY(90deg)`} className={fov} style={triangle} />
        <Face width={halfH * 2} height={slantSide} origin="50% 100%" transform={`rotateZ(${-beta}deg) rotateY(90deg)`} className={fov} style={triangle} />
        <Face
          width={halfW * 2}
          height={halfH * 2}
          transform={`translateY(${-distance + 14}px) rotateX(-90deg)`}
          className="border border-dashed border-sky-300/80"
        >
          <span className="absolute top-0.5 left-1 text-[9px] font-semibold tracking-widest text-sky-200">TARGET</span>
        </Face>
      </div>
    </>
  );
}

function Scene({ camera, view, imageUrl, aspect }: { camera: CameraSetting; view: ViewAngle; imageUrl?: string; aspect: string }) {
  const picture = pictureSize(aspect);
  const distance = Math.max(50, 350 - 30 * camera.zoom);
  const label = "absolute text-2xl font-semibold text-slate-300/90 -translate-x-1/2 -translate-y-1/2";
  return (
    <div className="absolute inset-0 flex items-center justify-center" style={{ perspective: 1200 }}>
      <div
        className="relative h-0 w-0"
        style={{ transformStyle: "preserve-3d", transform: `scale(${view.scale}) rotateX(${view.tilt}deg) rotateZ(${view.rotation}deg)` }}
      >
        {/* Ground disc: rings and cross lines; the front is the near edge (+y). */}
        <Face width={DISC} height={DISC} transform="none" className="rounded-full border border-slate-500/60 bg-slate-800/60">
          {[0.25, 0.5, 0.75].map((r) => (
            <div
              key={r}
              className="absolute rounded-full border border-slate-500/40"
              style={{ width: DISC * r, height: DISC * r, left: (DISC * (1 - r)) / 2, top: (DISC * (1 - r)) / 2 }}
            />
          ))}
          <div className="absolute top-0 left-1/2 h-full w-px bg-slate-500/50" />
          <div className="absolute top-1/2 left-0 h-px w-full bg-slate-500/50" />
          <span className={label} style={{ left: "50%", top: "96%" }}>正面</span>
          <span className={label} style={{ left: "50%", top: "4%" }}>背面</span>
          <span className={label} style={{ left: "4%", top: "50%" }}>左侧</span>
          <span className={label} style={{ left: "96%", top: "50%" }}>右侧</span>
        </Face>
        {/* The frame's picture standing upright in the centre, facing the front. */}
        <Face {...picture} origin="50% 100%" transform="rotateX(-90deg)">
          <div className="absolute inset-0 overflow-hidden border border-white/30 bg-slate-700 [backface-visibility:hidden]">
            {imageUrl ? (
              <AssetImage src={imageUrl} className="h-full w-full" imgClassName="object-cover" draggable={false} />
            ) : (
              <div className="flex h-full w-full items-center justify-center text-xs text-slate-300">参考图</div>
            )}
          </div>
          <div className="absolute inset-0 flex items-center justify-center border border-white/20 bg-slate-600 text-xs text-slate-200 [backface-visibility:hidden] [transform:rotateY(180deg)]">
            背面
          </div>
        </Face>
        {/* The camera: turned by the horizontal angle, raised by the vertical one, at its distance. */}
        <div
          className="absolute"
          data-testid="camera-rig"
          style={{
            transformStyle: "preserve-3d",
            transform: `translateZ(${picture.height / 2}px) rotateZ(${-camera.horizontal}deg) rotateX(${camera.vertical}deg) translateY(${distance}px)`,
          }}
        >
          <CameraRig distance={distance} picture={picture} />
        </div>
      </div>
    </div>
  );
}

function SliderRow({ label, value, shown, min, max, step, disabled, onChange, ends, testId }: {
  label: string;
  value: number;
  shown: string;
  min: number;
  max: number;
  step: number;
  disabled: boolean;
  onChange: (v: number) => void;
  ends?: [string, string];
  testId: string;
}) {
  // While the thumb moves, it shows where the user put it; the core's value follows a frame later.
  const [moving, setMoving] = useState<number | null>(null);
  return (
    <div className={cn("flex flex-col gap-1.5", disabled && "opacity-50")}>
      <div className="flex items-center justify-between text-xs">
        <span className="text-muted-foreground">{label}</span>
        <span className="font-mono text-foreground" data-testid={`${testId}-value`}>{shown}</span>
      </div>
      <input
        type="range"
        aria-label={label}
        data-testid={testId}
        min={min}
        max={max}
        step={step}
        value={moving ?? value}
        disabled={disabled}
        onChange={(e) => {
          const v = Number(e.target.value);
          setMoving(v);
          onChange(v);
        }}
        onPointerUp={() => setMoving(null)}
        onKeyUp={() => setMoving(null)}
        onBlur={() => setMoving(null)}
        className="w-full accent-blue-500"
      />
      {ends && (
        <div className="flex justify-between text-[10px] text-muted-foreground">
          <span>{ends[0]}</span>
          <span>{ends[1]}</span>
        </div>
      )}
    </div>
  );
}

export interface CameraDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  chapterId: string;
  shot: Shot;
  frame: Frame;
  /** The project's ratio as CSS ("9 / 16"). */
  aspect: string;
}

export function CameraDialog({ open, onOpenChange, chapterId, shot, frame, aspect }: CameraDialogProps) {
  const camera = frameCamera(shot, frame);
  const imageUrl = (frame === "start" ? shot.startFrameImageUrl || shot.imageUrl : shot.endFrameImageUrl) || undefined;
  const target: CameraTarget = useMemo(() => ({ chapterId, shotId: shot.id, frame }), [chapterId, shot.id, frame]);
  const sender = useMemo(
    () =>
      new CameraSender(target, cameraCalls, (err) => {
        log.error("[CameraDialog] camera change failed:", err);
        notify({ title: "操作失败", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
      }),
    // One sender for the dialog's life; a new frame is told through retarget.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  useEffect(() => sender.retarget(target), [sender, target]);
  useEffect(() => () => sender.flush(), [sender]);
  useEffect(() => {
    if (!open) sender.flush();
  }, [open, sender]);

  const [view, setView] = useState<ViewAngle>(START_VIEW);
  const drag = useRef<{ x: number; y: number; id: number } | null>(null);
  const enabled = camera.enable;

  // Ctrl (or Command) + wheel: the camera's distance; the wheel alone: the view's scale. The
  // listener is not passive, so the page itself never zooms.
  const enabledRef = useRef(enabled);
  enabledRef.current = enabled;
  const [viewNode, setViewNode] = useState<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!viewNode) return;
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      if (!enabledRef.current) return;
      if (e.ctrlKey || e.metaKey) sender.turn({ zoom: -0.005 * e.deltaY });
      else setView((v) => ({ ...v, scale: clamp(v.scale - 0.001 * e.deltaY, 0.2, 3) }));
    };
    viewNode.addEventListener("wheel", wheel, { passive: false });
    return () => viewNode.removeEventListener("wheel", wheel);
  }, [viewNode, sender]);

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!enabled || e.button !== 0) return;
    if ((e.target as HTMLElement).closest("button")) return;
    drag.current = { x: e.clientX, y: e.clientY, id: e.pointerId };
    e.currentTarget.setPointerCapture(e.pointerId);
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    d.x = e.clientX;
    d.y = e.clientY;
    if (dx === 0 && dy === 0) return;
    if (e.shiftKey) setView((v) => ({ ...v, tilt: clamp(v.tilt + dy, 10, 90), rotation: v.rotation - dx }));
    else sender.turn({ horizontal: dx, vertical: -dy });
  };
  const endDrag = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (drag.current?.id !== e.pointerId) return;
    drag.current = null;
    sender.flush();
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange} title={<span className="sr-only">3D 视角控制</span>} wide className="max-w-6xl">
      <div className="flex min-h-[520px] flex-col gap-4 md:flex-row" data-testid="camera-dialog">
        <div
          ref={setViewNode}
          data-testid="camera-view"
          className={cn(
            "relative min-h-[480px] flex-1 touch-none overflow-hidden rounded-lg bg-slate-950 select-none",
            enabled ? "cursor-grab active:cursor-grabbing" : "cursor-not-allowed",
          )}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
        >
          <div className="pointer-events-none absolute top-3 left-4 z-10">
            <div className="text-sm font-semibold text-slate-100">3D 视角控制</div>
            <div className="text-xs text-slate-400">拖拽调整相机位置，滚轮缩放</div>
          </div>
          <div className={cn("absolute inset-0 transition-opacity", !enabled && "opacity-40")}>
            <Scene camera={camera} view={view} imageUrl={imageUrl} aspect={aspect} />
          </div>
          <div className="absolute top-3 right-3 z-10 flex gap-1">
            {PRESETS.map((p) => (
              <button
                key={p.label}
                type="button"
                disabled={!enabled}
                onClick={() => sender.set({ horizontal: p.horizontal, vertical: p.vertical })}
                className={cn(
                  "rounded border border-slate-600 bg-slate-800/80 px-2 py-1 text-xs text-slate-100 hover:bg-slate-700",
                  "disabled:cursor-not-allowed disabled:opacity-40",
                  enabled && camera.horizontal === p.horizontal && camera.vertical === p.vertical && "border-blue-400 text-blue-200",
                )}
              >
                {p.label}
              </button>
            ))}
          </div>
          <div className="pointer-events-none absolute bottom-3 left-4 z-10 flex flex-col gap-0.5 text-[11px] text-slate-400">
            <span>拖拽调整相机 / Shift+拖拽旋转视角</span>
            <span>滚轮缩放视图 / Ctrl+滚轮调整距离</span>
          </div>
        </div>

        <div className="flex w-full shrink-0 flex-col gap-5 md:w-72">
          <div className="flex items-center justify-between">
            <span className="text-sm font-semibold">参数设置</span>
            <div className="flex items-center gap-2">
              <button
                type="button"
                title="重置"
                aria-label="重置"
                onClick={() => sender.now((c, t) => c.reset(t))}
                className="flex h-7 w-7 items-center justify-center rounded hover:bg-accent"
              >
                <RotateCcw className="h-4 w-4" />
              </button>
              <button
                type="button"
                role="switch"
                aria-checked={enabled}
                aria-label="启用角度控制"
                data-testid="camera-enable"
                onClick={() => sender.now((c, t) => c.set(t, { enable: !enabled }))}
                className={cn(
                  "relative h-5 w-9 rounded-full transition-colors",
                  enabled ? "bg-blue-500" : "bg-slate-600",
                )}
              >
                <span
                  className={cn(
                    "absolute top-0.5 left-0.5 h-4 w-4 rounded-full bg-white transition-transform",
                    enabled && "translate-x-4",
                  )}
                />
              </button>
            </div>
          </div>
          <SliderRow
            label="水平角度 (Horizontal)"
            testId="camera-horizontal"
            value={camera.horizontal}
            shown={`${camera.horizontal}°`}
            min={0}
            max={360}
            step={1}
            disabled={!enabled}
            onChange={(v) => sender.set({ horizontal: v })}
          />
          <SliderRow
            label="垂直角度 (Vertical)"
            testId="camera-vertical"
            value={camera.vertical}
            shown={`${camera.vertical}°`}
            min={-30}
            max={90}
            step={1}
            disabled={!enabled}
            onChange={(v) => sender.set({ vertical: v })}
          />
          <SliderRow
            label="镜头缩放 (Zoom)"
            testId="camera-zoom"
            value={camera.zoom}
            shown={camera.zoom.toFixed(1)}
            min={0}
            max={10}
            step={0.1}
            disabled={!enabled}
            onChange={(v) => sender.set({ zoom: v })}
            ends={["远景 (Wide)", "特写 (Close)"]}
          />
          <div className="rounded-md border border-border bg-secondary/30 p-3 text-xs text-muted-foreground">
            <div className="mb-1 font-medium text-foreground">提示：</div>
            <div>水平/垂直：拖拽画面调整视角</div>
            <div>Shift+拖拽：旋转观察视角</div>
          </div>
        </div>
      </div>
    </Dialog>
  );
}

/** The round button at the frame picture's top left; highlighted while the frame's setting is on. */
export function CameraButton({ chapterId, shot, frame, aspect }: Omit<CameraDialogProps, "open" | "onOpenChange">) {
  const [open, setOpen] = useState(false);
  const enabled = frameCamera(shot, frame).enable;
  return (
    <>
      <button
        type="button"
        title="3D 相机角度控制"
        aria-label="3D 相机角度控制"
        aria-pressed={enabled}
        data-testid={`camera-button-${frame}`}
        onClick={() => setOpen(true)}
        // The picture box enlarges on a double click; the button is not the picture.
        onDoubleClick={(e) => e.stopPropagation()}
        className={cn(
          "flex h-7 w-7 items-center justify-center rounded-full text-white",
          enabled ? "bg-blue-500 shadow-[0_0_8px_rgba(59,130,246,0.8)] hover:bg-blue-400" : "bg-black/60 hover:bg-black/80",
        )}
      >
        <Camera className="h-4 w-4" />
      </button>
      {open && <CameraDialog open={open} onOpenChange={setOpen} chapterId={chapterId} shot={shot} frame={frame} aspect={aspect} />}
    </>
  );
}
