// The ruler, the track headers and lanes, the playhead and the buttons that add tracks, in one
// box that scrolls both ways: the headers stay on the left and the ruler on top.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { getMirror } from "../bridge";
import { Plus } from "lucide-react";
import { Button, ConfirmDialog } from "../ui/primitives";
import { ContextMenu, type MenuGroup } from "./ContextMenu";
import type { ClipMenuRequest } from "./ClipView";
import { Playhead } from "./Playhead";
import { TimeRuler } from "./TimeRuler";
import { dropStartTime, HEADER_WIDTH, RULER_HEIGHT, rulerSeconds, sameWindow, visibleWindow, type TimeWindow } from "./timelineGeometry";
import { timelineCall, type TrackType } from "./timelineActions";
import { TIMELINE_STORE, useTimeline, useTracks, type Track } from "./timelineMirror";
import { TrackHeader } from "./TrackHeader";
import { TrackLane } from "./TrackLane";

const SPEEDS = [0.5, 1, 1.5, 2];
const ADD_BUTTONS: { type: TrackType; label: string }[] = [
  { type: "video", label: "视频轨" },
  { type: "audio", label: "音频轨" },
  { type: "image", label: "图片轨" },
  { type: "text", label: "字幕轨" },
];
const ADD_MENU: { type: TrackType; label: string }[] = [
  { type: "video", label: "视频轨道" },
  { type: "image", label: "图片轨道" },
  { type: "audio", label: "音频轨道" },
  { type: "text", label: "字幕轨道" },
];

type Menu = { kind: "clip"; request: ClipMenuRequest } | { kind: "area"; x: number; y: number };

const addTrack = (type: TrackType) => void timelineCall("timeline.addTrack", { type });

function clipMenuGroups({ clip }: ClipMenuRequest): MenuGroup[] {
  const groups: MenuGroup[] = [];
  if (clip.type === "audio" || clip.type === "video") {
    const current = clip.speed || 1;
    groups.push({
      title: "播放速度",
      items: SPEEDS.map((speed) => ({
        label: `${speed}x`,
        checked: Math.abs(current - speed) < 1e-9,
        onSelect: () => {
          if (Math.abs(current - speed) > 1e-9) void timelineCall("timeline.changeClipSpeed", { trackId: clip.trackId, clipId: clip.id, speed });
        },
      })),
    });
  }
  groups.push({
    items: [{ label: "删除", destructive: true, onSelect: () => void timelineCall("timeline.removeClip", { trackId: clip.trackId, clipId: clip.id }) }],
  });
  return groups;
}

export function TimelineTracks() {
  const tracks = useTracks();
  const zoom = useTimeline((s) => s?.zoomLevel ?? 20);
  const contentEnd = useTimeline((s) => s?.contentEnd ?? 0);
  const selectedClipId = useTimeline((s) => s?.selectedClipId ?? null);
  const selectedTrackId = useTimeline((s) => s?.selectedTrackId ?? null);
  const scroller = useRef<HTMLDivElement>(null);
  const [viewWidth, setViewWidth] = useState(800);
  const [range, setRange] = useState<TimeWindow>(() => visibleWindow(0, 800, zoom));
  const [menu, setMenu] = useState<Menu | null>(null);
  const [deleting, setDeleting] = useState<Track | null>(null);

  const length = rulerSeconds(contentEnd);
  const lanesWidth = Math.max(Math.ceil(length * zoom), viewWidth);

  const follow = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const width = Math.max(el.clientWidth - HEADER_WIDTH, 1);
    setViewWidth((w) => (w === width ? w : width));
    const next = visibleWindow(el.scrollLeft, width, zoom);
    setRange((w) => (sameWindow(w, next) ? w : next));
  }, [zoom]);

  useLayoutEffect(() => {
    follow();
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(follow);
    observer.observe(el);
    return () => observer.disconnect();
  }, [follow]);

  // While playing, the lanes follow the playhead a page at a time when it leaves the view.
  // Read from the store directly: the lanes do not re-render as the time runs.
  useEffect(
    () =>
      getMirror(TIMELINE_STORE).subscribe(({ state }) => {
        const el = scroller.current;
        if (!el || !state?.isPlaying) return;
        const x = state.currentTime * state.zoomLevel;
        const visible = el.clientWidth - HEADER_WIDTH;
        if (x < el.scrollLeft || x > el.scrollLeft + visible - 16) el.scrollLeft = Math.max(0, x - 32);
      }),
    [],
  );

  const onDropPayload = useCallback(
    (trackId: string, payload: unknown, clientX: number) => {
      const el = scroller.current;
      if (!el) return;
      const lanesLeft = el.getBoundingClientRect().left + el.clientLeft + HEADER_WIDTH;
      const startTime = dropStartTime(clientX, lanesLeft, el.scrollLeft, zoom);
      void timelineCall("timeline.dropOnTrack", { trackId, payload: payload as Record<string, unknown> | string, startTime });
    },
    [zoom],
  );

  const onClipMenu = useCallback((request: ClipMenuRequest) => setMenu({ kind: "clip", request }), []);
  const closeMenu = useCallback(() => setMenu(null), []);

  return (
    <div
      ref={scroller}
      className="relative min-h-0 flex-1 overflow-auto"
      data-testid="timeline-tracks"
      onScroll={follow}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenu({ kind: "area", x: e.clientX, y: e.clientY });
      }}
    >
      <div className="relative min-h-full" style={{ width: HEADER_WIDTH + lanesWidth }}>
        <div className="sticky top-0 z-[25] flex" style={{ height: RULER_HEIGHT }}>
          <div className="sticky left-0 z-[30] shrink-0 border-r border-b border-border bg-card" style={{ width: HEADER_WIDTH }} />
          <TimeRuler length={length} zoom={zoom} width={lanesWidth} range={range} />
        </div>
        {tracks.map((track) => (
          <div key={track.id} className="flex">
            <TrackHeader track={track} selected={track.id === selectedTrackId} onDelete={setDeleting} />
            <TrackLane
              track={track}
              zoom={zoom}
              width={lanesWidth}
              range={range}
              selectedClipId={selectedClipId}
              selected={track.id === selectedTrackId}
              onClipMenu={onClipMenu}
              onDropPayload={onDropPayload}
            />
          </div>
        ))}
        <div className="sticky left-0 z-[20] flex items-center gap-1 px-2 py-1.5" style={{ width: HEADER_WIDTH + Math.min(lanesWidth, viewWidth) }}>
          {ADD_BUTTONS.map(({ type, label }) => (
            <Button key={type} variant="outline" size="sm" className="h-7 px-2" onClick={() => addTrack(type)}>
              <Plus />
              {label}
            </Button>
          ))}
        </div>
        <Playhead zoom={zoom} />
      </div>
      {menu?.kind === "clip" && <ContextMenu x={menu.request.x} y={menu.request.y} label="片段" groups={clipMenuGroups(menu.request)} onClose={closeMenu} />}
      {menu?.kind === "area" && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          label="添加轨道"
          groups={[{ title: "添加轨道", items: ADD_MENU.map(({ type, label }) => ({ label, onSelect: () => addTrack(type) })) }]}
          onClose={closeMenu}
        />
      )}
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(open) => !open && setDeleting(null)}
        title="确认删除轨道"
        text="确定要删除此轨道吗？轨道上的所有素材都将被移除，且无法恢复。"
        onConfirm={() => deleting && void timelineCall("timeline.removeTrack", { trackId: deleting.id })}
      />
    </div>
  );
}
