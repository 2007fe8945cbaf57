// Uploads of the resource panel: each file goes to the bridge's upload folder (POST /upload),
// then the core moves it into the project and registers it. Files go one after the other; a
// failure is told and the rest continue.
import { call } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import type { Resource } from "./resourceMirror";

interface UploadAnswer {
  path: string;
  name: string;
  size: number;
}

/** Places a file the user picked in the bridge's upload folder; the core then moves it where it belongs. */
export async function sendToBridge(file: File): Promise<UploadAnswer> {
  const res = await fetch(`/upload?name=${encodeURIComponent(file.name)}`, {
    method: "POST",
    body: file,
    headers: { "Content-Type": "application/octet-stream" },
  });
  if (!res.ok) throw new Error((await res.text().catch(() => "")) || `HTTP ${res.status}`);
  return (await res.json()) as UploadAnswer;
}

/** Uploads one file into the project; throws with the reason on failure. The core types the record. */
export async function uploadResource(storyId: string, file: File): Promise<Resource> {
  const placed = await sendToBridge(file);
  const answer = await call("resources.importUpload", {
    storyId,
    path: placed.path,
    name: file.name,
    mimeType: file.type,
  });
  return answer.resource;
}

/** Uploads every file in turn; returns the resources that were registered. */
export async function uploadResources(storyId: string | null, files: File[]): Promise<Resource[]> {
  if (!storyId) {
    notify({ title: "无法上传", text: "请先选择一个项目", variant: "destructive" });
    return [];
  }
  const added: Resource[] = [];
  for (const file of files) {
    try {
      added.push(await uploadResource(storyId, file));
    } catch (err) {
      log.error("Failed to save asset:", err);
      notify({ title: "上传失败", text: `${file.name} 保存失败`, variant: "destructive" });
    }
  }
  return added;
}
