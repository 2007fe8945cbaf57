// The two small badges under the project title in the workspace header.
import { genreLabel, type StylePreset } from "../../project/presets";

export function ratioBadge(aspectRatio: string | undefined): string {
  if (aspectRatio === "9:16") return "竖屏 9:16";
  if (aspectRatio === "16:9") return "横屏 16:9";
  return "正方形 1:1";
}

// Genres older projects may still carry; current genres (preset ids) show the preset's name,
// as the home page cards do.
const LEGACY_TYPES: Record<string, string> = {
  short_video: "短剧",
  movie: "电影",
  video: "视频",
  novel: "小说",
};

/** The genre badge, or null when the project has no type; a type nobody names shows as it is. */
export function typeBadge(type: string | undefined | null, presets: StylePreset[]): string | null {
  if (!type) return null;
  return Object.hasOwn(LEGACY_TYPES, type) ? LEGACY_TYPES[type] : genreLabel(presets, type);
}
