// A newcomer's first minutes on an empty data folder: add a language-model endpoint in the
// settings dialog, test it, choose it for storyboards and cut a chapter into shots; and a
// ComfyUI server chosen for storyboards fails saying so.
import type { Page } from "@playwright/test";
import { test, expect } from "./tavrin";
import { createProject, startChatSim, storeState, writeChapter } from "./workspace";

const CHAPTER = ["林舟推开门，雨声灌进屋里。", "苏晴：你终于回来了。", "两人站在昏黄的灯下，谁也没有说话。"].join("\n");

interface Settings {
  apiConfigs: Array<{ id: string; name: string; provider: string }>;
  scriptConfigId: string | null;
}

async function openApiSettings(page: Page) {
  await page.getByRole("button", { name: "系统设置" }).first().click();
  const dialog = page.getByRole("dialog", { name: "系统设置" });
  await dialog.getByText("API 配置").click();
  return dialog;
}

test("a chat endpoint added in the settings cuts a chapter into shots", async ({ page, tavrin }) => {
  const sim = await startChatSim(["--storyboard"]);
  try {
    await sim.set({ requiredKey: "sk-e2e" });
    const dialog = await openApiSettings(page);
    await dialog.getByRole("button", { name: "添加配置" }).click();
    const editor = dialog.getByTestId("api-config-editor");
    await editor.getByLabel("服务提供商").selectOption("openai");
    await expect(editor.getByLabel("Base URL")).toHaveAttribute("placeholder", "https://api.openai.com/v1");
    await editor.getByLabel("配置名称").fill("对话模型");
    await editor.getByLabel("Base URL").fill(sim.baseUrl);
    await editor.getByLabel("Model").fill("sim-model");

    // Saving without the key is refused with the core's reason; the editor stays.
    await editor.getByRole("button", { name: "保存配置" }).click();
    await expect(page.getByTestId("notice")).toContainText("API Key 不能为空");

    const notice = page.getByTestId("notice");
    await editor.getByLabel("API Key").fill("sk-wrong");
    await editor.getByRole("button", { name: "测试连接" }).click();
    await expect(notice).toContainText("连接成功但认证失败");
    await expect(notice).toContainText("服务器可访问，但 API Key 可能无效");

    await editor.getByLabel("API Key").fill("sk-e2e");
    await editor.getByRole("button", { name: "测试连接" }).click();
    await expect(notice).toContainText("成功连接到服务器");
    const asked = await sim.requests();
    expect(asked.map((r) => r.target)).toEqual(["/v1/models", "/v1/models"]);

    await editor.getByRole("button", { name: "保存配置" }).click();
    await expect(notice).toContainText("配置已保存");
    await expect(dialog.getByTestId("api-config-card")).toContainText("对话模型");

    // The first language model became the storyboard endpoint by itself; and it can be
    // cleared and chosen again. Picture functions do not offer it.
    const script = dialog.getByLabel("分镜脚本接口");
    await expect(script.locator("option:checked")).toHaveText("对话模型");
    await expect(dialog.getByLabel("ComfyUI 生图 (通用)").locator("option")).toHaveText(["未设置"]);
    await script.selectOption({ label: "未设置" });
    await expect.poll(async () => (await storeState<Settings>(tavrin, page, "settings-storage")).scriptConfigId).toBeNull();
    await script.selectOption({ label: "对话模型" });
    const settings = await storeState<Settings>(tavrin, page, "settings-storage");
    await expect
      .poll(async () => (await storeState<Settings>(tavrin, page, "settings-storage")).scriptConfigId)
      .toBe(settings.apiConfigs[0].id);
    await page.keyboard.press("Escape");
    await expect(dialog).toHaveCount(0);

    await createProject(page, "雨夜归人");
    const chapter = await writeChapter(page, CHAPTER);
    await chapter.getByRole("button", { name: "AI 生成分镜" }).click();
    await expect(page.getByTestId("screen-storyboard")).toBeVisible();
    await expect(page.getByTestId("shot-card")).toHaveCount(3);
    await expect(page.getByTestId("shot-card").nth(1).getByLabel("对白")).toHaveValue(/你终于回来了/);

    const completion = (await sim.requests()).find((r) => r.target === "/v1/chat/completions");
    expect(completion?.body).toContain("林舟推开门");
  } finally {
    sim.stop();
  }
});

test("a ComfyUI server is never the storyboard endpoint by itself, and chosen anyway it fails saying why", async ({
  page,
  tavrin,
}) => {
  const dialog = await openApiSettings(page);
  await dialog.getByRole("button", { name: "添加配置" }).click();
  await dialog.getByTestId("api-config-editor").getByRole("button", { name: "保存配置" }).click();
  await expect(page.getByTestId("notice")).toContainText("配置已保存");
  await expect(dialog.getByLabel("分镜脚本接口").locator("option")).toHaveText(["未设置"]);
  await expect(dialog.getByLabel("ComfyUI 生图 (通用)").locator("option:checked")).toHaveText("ComfyUI Server");
  await page.keyboard.press("Escape");

  // Settings written before the kinds were checked may still name it.
  const settings = await storeState<Settings>(tavrin, page, "settings-storage");
  expect(settings.scriptConfigId).toBeNull();
  await tavrin.call(page, "settings.setScriptConfigId", { configId: settings.apiConfigs[0].id });

  await createProject(page, "错配");
  const chapter = await writeChapter(page, CHAPTER);
  await chapter.getByRole("button", { name: "AI 生成分镜" }).click();
  const notice = page.getByTestId("notice");
  await expect(notice).toContainText("分镜生成失败");
  await expect(notice).toContainText("“ComfyUI Server”是 comfyui 接口，不是语言模型接口");
  await expect(notice).not.toContainText("API Key is missing");
});
