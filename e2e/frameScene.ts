// Helpers of the specs that generate shot frames: a project with empty shots whose image
// endpoint is the ComfyUI simulator, a library picture as their scene, the shot editor, and a
// shot whose first frame is generated.
import { crc32, deflateSync } from "node:zlib";
import type { Locator, Page } from "@playwright/test";
import { useComfySimForImages, type ComfySim } from "./comfySim";
import { expect, type Tavrin } from "./tavrin";
import { createProject, storeState, writeChapter } from "./workspace";

/** A solid w×h RGB PNG. */
export function solidPng(w: number, h: number, rgb: [number, number, number]): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: w }, () => rgb).flat())]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: h }, () => row)));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", pixels), chunk("IEND", Buffer.alloc(0))]);
}

/** A project with one chapter of `count` empty shots, the storyboard shown, and the simulator as its image endpoint. */
export async function projectWithShots(page: Page, tavrin: Tavrin, sim: ComfySim, count: number): Promise<void> {
  await createProject(page, "雨夜归人");
  await writeChapter(page, "林舟推开门，雨声灌进屋里。");
  await useComfySimForImages(tavrin, page, sim);
  const chapterId = (await storeState<{ currentChapterId: string }>(tavrin, page, "story-storage")).currentChapterId;
  for (let i = 0; i < count; i++) await tavrin.call(page, "storyboard.addManualShot", { chapterId });
  // A picture in the library to stand as the shots' scene.
  await page.getByTestId("rail-resources").click();
  await page.getByTestId("resource-upload-input").setInputFiles([{ name: "雨夜街角.png", mimeType: "image/png", buffer: solidPng(64, 36, [40, 60, 90]) }]);
  await expect(page.getByTestId("resource-tile")).toHaveCount(1);
  await page.getByTestId("tab-storyboard").click();
  await expect(page.getByTestId("shot-card")).toHaveCount(count);
}

/** Chooses the library picture as the scene of the shot in the editor, through its picker. */
export async function pickLibraryScene(page: Page, editor: Locator): Promise<void> {
  await editor.getByTestId("scene-button-start").click();
  const picker = page.getByRole("dialog", { name: "场景选择" });
  await picker.getByRole("tab", { name: "资源库" }).click();
  await picker.getByTestId("picker-card").filter({ hasText: "雨夜街角.png" }).click();
  await expect(editor.getByTestId("scene-button-start")).toHaveText("雨夜街角.png");
  await expect(editor.getByTitle("清除场景")).toBeVisible();
}

export const card = (page: Page, n: number) => page.getByTestId("shot-card").nth(n);

export async function selectShot(page: Page, n: number): Promise<Locator> {
  await card(page, n).getByTestId("shot-frames").click();
  const editor = page.getByTestId("shot-editor");
  await expect(editor.getByTestId("shot-editor-sequence")).toHaveText(`分镜 #${n + 1}`);
  return editor;
}

/** One shot whose first frame is generated on the ComfyUI simulator from a library picture. */
export async function shotWithFrame(page: Page, tavrin: Tavrin, sim: ComfySim): Promise<Locator> {
  await projectWithShots(page, tavrin, sim, 1);
  const editor = await selectShot(page, 0);
  await pickLibraryScene(page, editor);
  await editor.getByRole("button", { name: "生成首帧画面" }).click();
  await expect(page.getByTestId("notice")).toContainText("首帧图片生成成功", { timeout: 30_000 });
  await expect(editor.getByTestId("frame-picture-start").locator("img")).toBeVisible();
  return editor;
}
