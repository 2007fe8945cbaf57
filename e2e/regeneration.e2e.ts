// "AI 智能重绘" on a shot's first frame against the real program, the chat simulator (the demo
// model describes pictures and writes prompts) and the ComfyUI simulator: analysis, change
// request, rendering, and the accepted picture as the frame.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import type { Locator, Page } from "@playwright/test";
import { test, expect, startSim, type Tavrin } from "./tavrin";
import { createProject, startChatSim, storeState, useChatSimForScripts, writeChapter } from "./workspace";

/** A solid w×h RGB PNG. */
function solidPng(w: number, h: number, rgb: [number, number, number]): Buffer {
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

const screensDir = join(process.env.TAVRIN_RESULTS_DIR ?? join(__dirname, "../build-test/results"), "screens");

async function shoot(page: Page, name: string): Promise<void> {
  mkdirSync(screensDir, { recursive: true });
  await page.screenshot({ path: join(screensDir, `${name}.png`) });
}

const pictureSrc = (editor: Locator) => editor.getByTestId("frame-picture-start").locator("img").getAttribute("src");

/** One shot whose first frame is generated on the ComfyUI simulator from a library picture. */
async function shotWithFrame(page: Page, tavrin: Tavrin, comfyUrl: string): Promise<Locator> {
  await createProject(page, "雨夜归人");
  await writeChapter(page, "林舟推开门，雨声灌进屋里。");
  const { configId } = (await tavrin.call(page, "settings.addApiConfig", {
    config: { name: "本地 ComfyUI", provider: "comfyui", baseUrl: comfyUrl, apiKey: "", uploadToken: "", model: "", timeout: 60000 },
  })) as { configId: string };
  await tavrin.call(page, "settings.setDefaultComfyUiImageConfigId", { configId });
  const chapterId = (await storeState<{ currentChapterId: string }>(tavrin, page, "story-storage")).currentChapterId;
  await tavrin.call(page, "storyboard.addManualShot", { chapterId });
  await page.getByTestId("rail-resources").click();
  await page.getByTestId("resource-upload-input").setInputFiles([{ name: "雨夜街角.png", mimeType: "image/png", buffer: solidPng(64, 36, [40, 60, 90]) }]);
  await expect(page.getByTestId("resource-tile")).toHaveCount(1);
  await page.getByTestId("tab-storyboard").click();
  await page.getByTestId("shot-card").first().getByTestId("shot-frames").click();
  const editor = page.getByTestId("shot-editor");
  await editor.getByTestId("scene-button-start").click();
  const picker = page.getByRole("dialog", { name: "场景选择" });
  await picker.getByRole("tab", { name: "资源库" }).click();
  await picker.getByTestId("picker-card").filter({ hasText: "雨夜街角.png" }).click();
  await editor.getByRole("button", { name: "生成首帧画面" }).click();
  await expect(page.getByTestId("notice")).toContainText("首帧图片生成成功", { timeout: 30_000 });
  await expect(editor.getByTestId("frame-picture-start").locator("img")).toBeVisible();
  return editor;
}

test("a frame is regenerated: analysis, change request, rendering, and the accepted picture becomes the frame", async ({ page, tavrin }) => {
  const comfy = await startSim("comfyui-sim", ["--work-ms", "20"]);
  const chat = await startChatSim(["--storyboard"]);
  try {
    await page.setViewportSize({ width: 1440, height: 900 });
    const editor = await shotWithFrame(page, tavrin, comfy.url);
    await useChatSimForScripts(tavrin, page, chat);
    const before = await pictureSrc(editor);

    await editor.getByTitle("更多操作").click();
    await editor.getByRole("menuitem", { name: "AI 重绘" }).click();
    const dialog = page.getByTestId("regeneration-dialog");
    await expect(dialog.getByRole("heading", { name: "AI 智能重绘" })).toBeVisible();
    await expect(dialog).toContainText("基于 AI 视觉理解，智能重绘图片内容");
    await expect(dialog).toContainText("准备分析");
    await expect(dialog.locator("[aria-current=step]")).toContainText("视觉分析");

    await shoot(page, "regeneration-analyze");
    await dialog.getByRole("button", { name: "开始分析" }).click();
    await expect(dialog.getByText("视觉分析结果")).toBeVisible({ timeout: 30_000 });
    await expect(dialog.getByTestId("regeneration-description")).toContainText("人物");
    await expect(dialog.locator("[aria-current=step]")).toContainText("需求调整");

    await dialog.getByLabel("修改需求").fill("把背景改成夜晚，增加霓虹灯");
    await dialog.getByRole("button", { name: "生成 AI 绘画提示词" }).click();
    const prompt = dialog.getByLabel("生成提示词 (Prompt)");
    await expect(prompt).toHaveValue(/把背景改成夜晚，增加霓虹灯/, { timeout: 30_000 });
    await expect(dialog.getByLabel("ComfyUI 服务器").locator("option:checked")).toHaveText("本地 ComfyUI");
    await expect(dialog.getByTestId("regeneration-result")).toContainText("等待生成");

    // What went to the model named no local file.
    const sent = (await chat.requests()).map((r) => r.body).join("\n");
    expect(sent).toContain("image_url");
    expect(sent).not.toContain("asset.localhost");
    expect(sent).not.toContain(tavrin.documentsDir);

    await dialog.getByRole("button", { name: "开始生成" }).click();
    await expect(dialog.getByTestId("regeneration-result").locator("img")).toBeVisible({ timeout: 30_000 });
    await expect(dialog.getByRole("button", { name: "重新生成" })).toBeEnabled();
    await shoot(page, "regeneration-result");
    await dialog.getByRole("button", { name: "确认使用" }).click();
    await expect(page.getByTestId("notice")).toContainText("已保存修改");
    await expect(dialog).toHaveCount(0);

    await expect.poll(() => pictureSrc(editor)).not.toBe(before);
    // The frame changed without a history entry.
    await expect(editor.getByTestId("frame-history-start").getByText("暂无历史")).toBeVisible();
    const board = await storeState<{ shots: Record<string, Array<{ startFrameImageUrl?: string; imageUrl?: string }>> }>(tavrin, page, "storyboard-storage");
    const shot = Object.values(board.shots)[0][0];
    expect(shot.imageUrl).toBe(shot.startFrameImageUrl);
    expect(await pictureSrc(editor)).toContain(shot.startFrameImageUrl!.split("%2F").pop());
  } finally {
    chat.stop();
    comfy.stop();
  }
});
