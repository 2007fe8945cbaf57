// Audio of the project plays from the bridge's /media route; the type comes from the extension
// for players that want one.
import { log } from "../bridge/log";
import { isLocalMediaUrl, mediaAddress, pathFromLocalMediaUrl } from "./localMedia";

const AUDIO_TYPES: Record<string, string> = {
  wav: "audio/wav",
  ogg: "audio/ogg",
  m4a: "audio/mp4",
  aac: "audio/aac",
};

export function audioMimeType(path: string): string {
  const ext = /\.([^./\\]+)$/.exec(path)?.[1]?.toLowerCase() ?? "";
  return AUDIO_TYPES[ext] ?? "audio/mpeg";
}

export interface PlayableAudio {
  src: string;
  type: string;
}

/** A playable address for a record's audio URL. */
export function loadLocalAudio(url: string): PlayableAudio {
  if (!isLocalMediaUrl(url)) return { src: url, type: audioMimeType(url.split("?")[0]) };
  const path = pathFromLocalMediaUrl(url);
  const src = mediaAddress(url);
  if (path === null || src === undefined) {
    log.warn("Failed to load audio via fs, falling back to src:", url);
    return { src: url, type: audioMimeType(url) };
  }
  return { src, type: audioMimeType(path) };
}
