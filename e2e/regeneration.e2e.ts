// "AI 智能重绘" on a shot's first frame against the real program, the chat simulator (the demo
// model describes pictures and writes prompts) and the ComfyUI simulator: analysis, change
// request, rendering, and the accepted picture as the frame.
import type { Locator, Page } from "@playwright/test";
import { startComfySim } from "./comfySim";
import { shotWithFrame } from "./frameScene";
import { shoot } from "./screens";
import { test, expect } from "./tavrin";
import { startChatSim, storeState, useChatSimForScripts } from "./workspace";

const pictureSrc = (editor: Locator) => editor.getByTestId("frame-picture-start").locator("img").getAttribute("src");

test("a frame is regenerated: analysis, change request, rendering, and the accepted picture becomes the frame", async ({ page, tavrin }) => {
  const comfy = await startComfySim();
  const chat = await startChatSim(["--storyboard"]);
  try {
    await page.setViewportSize({ width: 1440, height: 900 });
    const editor = await shotWithFrame(page, tavrin, comfy);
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
