// The "预览" tab: the timeline at the playhead, in the project's frame, with its sound.
import { useMemo } from "react";
import { useStoreMirror, type Track } from "../bridge";
import { useCurrentStoryId, useStory } from "../project/storyMirror";
import { buildPreviewIndex, mountedClipsAt, previewOverlay, previewRatio, previewRole } from "./previewClips";
import { PreviewAudio, PreviewVisualLayer } from "./PreviewLayers";
import { usePlaybackClock, usePlayhead } from "./usePlaybackClock";

const noTracks: Track[] = [];

export function PreviewScreen() {
  // The preview plays on its own when the timeline panel is folded away.
  usePlaybackClock();
  const tracks = useStoreMirror("timeline-storage", (s) => s?.tracks ?? noTracks);
  const playing = useStoreMirror("timeline-storage", (s) => s?.isPlaying === true);
  const time = usePlayhead();
  const ratio = previewRatio(useStory(useCurrentStoryId())?.aspectRatio);
  const index = useMemo(() => buildPreviewIndex(tracks), [tracks]);

  const mounted = mountedClipsAt(index, time);
  const visual = [];
  const audio = [];
  const captions = [];
  let activeCount = 0;
  let activeVisual = 0;
  for (const placed of mounted) {
    const role = previewRole(placed.clip, placed.track.type);
    if (placed.active) activeCount++;
    if (role === "caption") {
      if (placed.active) captions.push(placed.clip);
    } else if (role === "audio") {
      if (placed.clip.src) audio.push(placed);
    } else {
      if (placed.active) activeVisual++;
      visual.push({ placed, role });
    }
  }

  return (
    <div className="flex h-full w-full flex-col overflow-hidden bg-black" data-testid="preview">
      {/* Its own line above the frame, so it never covers the picture. */}
      <div className="flex h-7 shrink-0 items-center px-3">
        <span className="rounded bg-white/5 px-2 py-0.5 font-mono text-[11px] text-neutral-400" data-testid="preview-overlay">
          {previewOverlay(time, activeCount, ratio.label)}
        </span>
      </div>
      <div className="relative min-h-0 flex-1 [container-type:size]">
        <div className="absolute inset-0 flex items-center justify-center">
          <div
            className="relative overflow-hidden bg-neutral-950 shadow-lg ring-1 ring-white/10 [container-type:inline-size]"
            style={{
              width: `min(100cqw - 32px, (100cqh - 16px) * ${ratio.value})`,
              height: `min(100cqh - 16px, (100cqw - 32px) / ${ratio.value})`,
            }}
            data-testid="preview-frame"
            data-ratio={ratio.label}
          >
            {visual.map(({ placed, role }) => (
              <PreviewVisualLayer key={placed.clip.id} placed={placed} role={role} time={time} playing={playing} />
            ))}
            {activeVisual === 0 && (
              <div className="absolute inset-0 flex items-center justify-center text-sm text-neutral-500" data-testid="preview-no-signal">
                无画面信号
              </div>
            )}
            {captions.length > 0 && (
              <div className="pointer-events-none absolute inset-x-0 bottom-[8%] z-[1000] flex flex-col items-center gap-1 px-[4%]">
                {captions.map((c) => (
                  <span
                    key={c.id}
                    className="max-w-full rounded bg-black/60 px-2 py-0.5 text-center text-[length:max(12px,4.5cqw)] leading-snug break-words text-white"
                    data-testid="preview-caption"
                  >
                    {c.name}
                  </span>
                ))}
              </div>
            )}
          </div>
        </div>
      </div>
      {audio.map((placed) => (
        <PreviewAudio key={placed.clip.id} placed={placed} time={time} playing={playing} />
      ))}
    </div>
  );
}
