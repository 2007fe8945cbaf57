// A picture or reference voice the user picks for an asset goes through the resource upload:
// the core saves it into the project and answers its local media address, which the record
// then keeps. A file that cannot be saved is told and gives nothing: the record never keeps an
// address that would not outlive the program.
import { log } from "../../bridge/log";
import { notify } from "../../ui/notices/noticeStore";
import { isLocalMediaUrl } from "../localMedia";
import { uploadResource } from "../resourceUpload";

export type UploadKind = "image" | "audio";

const KIND_PREFIX: Record<UploadKind, string> = { image: "image/", audio: "audio/" };
const KIND_LOG: Record<UploadKind, string> = { image: "Failed to save image:", audio: "Failed to save audio:" };

/** The saved file's local media address, or null after telling the user why there is none. */
export async function uploadAssetFile(storyId: string | null, file: File, kind: UploadKind): Promise<string | null> {
  if (!storyId) {
    notify({ title: "无法上传", text: "请先选择一个项目", variant: "destructive" });
    return null;
  }
  if (file.type && !file.type.startsWith(KIND_PREFIX[kind])) {
    notify({ title: "上传失败", text: `${file.name} 不是${kind === "image" ? "图片" : "音频"}文件`, variant: "destructive" });
    return null;
  }
  try {
    const resource = await uploadResource(storyId, file);
    if (!isLocalMediaUrl(resource.url)) throw new Error("文件未保存到项目中");
    return resource.url;
  } catch (err) {
    log.error(KIND_LOG[kind], err);
    const reason = err instanceof Error && err.message ? `：${err.message}` : "";
    notify({ title: "上传失败", text: `${file.name} 保存失败${reason}`, variant: "destructive" });
    return null;
  }
}
