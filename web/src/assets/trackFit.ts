// Where "添加到轨道" puts a resource: the selected track when it takes the resource's type,
// otherwise the first track of the resource's default clip type.
import type { Resource, ResourceType } from "./resourceMirror";

export type TrackType = "video" | "audio" | "image" | "text";

export interface TrackInfo {
  id: string;
  type: string;
}

/** What the timeline store holds that adding a clip needs. */
export interface TimelineView {
  tracks: TrackInfo[];
  selectedTrackId: string | null;
  currentTime: number;
}

export interface NewClip {
  name: string;
  startTime: number;
  duration: number;
  type: TrackType;
  src: string;
  color: string;
}

export interface NoticeText {
  title: string;
  text: string;
}

export type Placement =
  | { kind: "add"; trackId: string; clip: NewClip }
  | { kind: "refuse"; notice: NoticeText }
  /** The selected track is gone: nothing is added and nothing said. */
  | { kind: "none" };

export const DEFAULT_CLIP_SECONDS = 5;

const CLIP_COLORS: Record<string, string> = { video: "#3b82f6", image: "#8b5cf6", audio: "#10b981" };

export function clipColor(type: string): string {
  return CLIP_COLORS[type] ?? "#f59e0b";
}

export function defaultClipType(resource: ResourceType): TrackType {
  if (resource === "audio") return "audio";
  if (resource === "subtitle") return "text";
  return "video";
}

/** The resource type a track of `track` type takes from the library. */
const TAKES: Record<TrackType, ResourceType> = { video: "video", image: "image", audio: "audio", text: "subtitle" };

export function trackFits(trackType: string, resource: ResourceType): boolean {
  return (TAKES as Record<string, ResourceType | undefined>)[trackType] === resource;
}

export function trackLabel(trackType: string): string {
  if (trackType === "text") return "字幕";
  if (trackType === "image") return "图片";
  if (trackType === "audio") return "音频";
  return "视频";
}

export function placeResource(resource: Resource, timeline: TimelineView): Placement {
  const clipFor = (type: TrackType): NewClip => ({
    name: resource.name,
    startTime: timeline.currentTime,
    duration: DEFAULT_CLIP_SECONDS,
    type,
    src: resource.url,
    color: clipColor(type),
  });

  if (timeline.selectedTrackId) {
    const track = timeline.tracks.find((t) => t.id === timeline.selectedTrackId);
    if (!track) return { kind: "none" };
    if (!trackFits(track.type, resource.type)) {
      return {
        kind: "refuse",
        notice: { title: "类型不匹配", text: `无法将 ${resource.type} 添加到 ${trackLabel(track.type)} 轨道` },
      };
    }
    return { kind: "add", trackId: track.id, clip: clipFor(track.type as TrackType) };
  }

  let type = defaultClipType(resource.type);
  let track = timeline.tracks.find((t) => t.type === type);
  if (!track && resource.type === "image") {
    type = "image";
    track = timeline.tracks.find((t) => t.type === "image");
  }
  if (!track) {
    return {
      kind: "refuse",
      notice: { title: "无法添加", text: `未找到适合 ${resource.type} 类型的轨道，请先选择一个轨道` },
    };
  }
  return { kind: "add", trackId: track.id, clip: clipFor(type) };
}
