// A character's pictures generated against the real program and the ComfyUI simulator: the
// front view made in "新建素材" and saved with the character, the side and back views made in
// the detail editor from it, a running generation cancelled there and in "新建素材", and a
// scene's picture made in both.
import { existsSync, writeFileSync } from "node:fs";
import type { Locator, Page } from "@playwright/test";
import { startComfySim, useComfySimForImages, type ComfySim } from "./comfySim";
import { shoot } from "./screens";
import { test, expect, type Tavrin } from "./tavrin";
import { createProject, storeState } from "./workspace";

interface Library {
  characters: Array<{ id: string; name: string; prompt?: string; imageUrl?: string; images?: Record<string, string>; generationParams?: { seed?: number } }>;
  tasks: Array<{ id: string; kind?: string; assetId?: string; status: string; view?: string; seed?: number; error?: string }>;
}

const library = (tavrin: Tavrin, page: Page) => storeState<Library>(tavrin, page, "asset-storage");

/** The file a local media URL of a record names. */
const fileOf = (url: string) => decodeURIComponent(url.replace(/^http:\/\/asset\.localhost\//, ""));

/** The editor's picture of the open view tab. */
const picture = (editor: Locator) => editor.getByTestId("editor-image");

async function openTab(editor: Locator, name: "正面" | "侧面" | "背面"): Promise<void> {
  await editor.getByRole("tab", { name }).click();
  await expect(editor.getByRole("tab", { name })).toHaveAttribute("aria-selected", "true");
}

/** "新建素材" → "立即生成" → the picture → "保存到素材库": the character 林舟 with a generated front view. */
async function createGeneratedCharacter(page: Page, sim: ComfySim): Promise<void> {
  await page.getByTestId("rail-assets").click();
  const panel = page.getByTestId("asset-panel");
  await panel.getByTitle("新建素材").click();
  const dialog = page.getByRole("dialog", { name: "新建素材" });
  await dialog.getByPlaceholder("素材名称").fill("林舟");
  await expect(dialog.getByRole("button", { name: "立即生成" })).toBeDisabled();
  await dialog.getByPlaceholder("输入提示词 (Prompt) 来生成图片...").fill("黑发少年，青色长衫");
  await sim.set({ workMs: 600 });
  await dialog.getByRole("button", { name: "立即生成" }).click();
  await expect(dialog.getByRole("button", { name: "取消生成" })).toBeVisible();
  await expect(page.getByTestId("notice")).toContainText("图片已生成，使用种子", { timeout: 30_000 });
  const front = dialog.getByTestId("creation-slot-正面视图").locator("img");
  await expect(front).toHaveAttribute("src", /^\/media\//);
  await expect.poll(() => front.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBeGreaterThan(0);
  await expect(dialog.getByRole("button", { name: "立即生成" })).toBeEnabled();
  // The seed field took the seed the picture was made with.
  await dialog.getByRole("button", { name: "生成参数" }).click();
  await expect(dialog.getByLabel("随机种子 (Seed)")).toHaveValue(/^\d+$/);
  await shoot(page, "views-created");
  await dialog.getByRole("button", { name: "保存到素材库" }).click();
  await expect(dialog).toBeHidden();
  await expect(panel.getByTestId("asset-card")).toContainText("林舟");
}

// Each test makes several pictures one after the other on a machine that may be busy.
test.describe.configure({ timeout: 120_000 });

// What the program said, beside a failed test's trace.
test.afterEach(async ({ tavrin }, info) => {
  if (info.status !== info.expectedStatus) writeFileSync(info.outputPath("tavrin.log"), tavrin.output());
});

test("a character gets a generated front view in 新建素材, then its side and back views in the editor", async ({ page, tavrin }) => {
  const sim = await startComfySim();
  try {
    await page.setViewportSize({ width: 1440, height: 900 });
    await createProject(page, "三视图");
    await useComfySimForImages(tavrin, page, sim);
    await createGeneratedCharacter(page, sim);

    let { characters } = await library(tavrin, page);
    expect(characters).toHaveLength(1);
    const lin = characters[0];
    expect(lin.images?.front).toMatch(/^http:\/\/asset\.localhost\//);
    expect(lin.imageUrl).toBe(lin.images?.front);
    expect(lin.prompt).toBe("黑发少年，青色长衫");
    expect(existsSync(fileOf(lin.images!.front))).toBe(true);

    await page.getByTestId("asset-card").click();
    const editor = page.getByTestId("asset-editor");
    await expect(editor.getByText("角色详情")).toBeVisible();
    await expect(picture(editor).locator("img")).toBeVisible();

    // The side view: the job marks the side picture, not the front one.
    await openTab(editor, "侧面");
    await expect(picture(editor)).toContainText("无图片");
    await sim.set({ workMs: 400 });
    await editor.getByRole("button", { name: "生成单张 (侧面)" }).click();
    await expect(editor.getByTestId("generation-overlay")).toContainText("正在生成中...");
    await expect(picture(editor)).toContainText("生成中...");
    await expect(picture(editor)).not.toContainText("无图片");
    await picture(editor).scrollIntoViewIfNeeded();
    await shoot(page, "views-side-running");
    await openTab(editor, "正面");
    await expect(picture(editor)).not.toContainText("生成中...");
    await openTab(editor, "侧面");
    await expect(page.getByTestId("notice")).toContainText("已更新视图，使用种子", { timeout: 30_000 });
    await expect(editor.getByTestId("generation-overlay")).toHaveCount(0);
    await expect(picture(editor).locator("img")).toBeVisible();
    await expect(picture(editor)).not.toContainText("生成中...");

    // The back view, from the front and side views.
    await sim.set({ workMs: 20 });
    await openTab(editor, "背面");
    await editor.getByRole("button", { name: "生成单张 (背面)" }).click();
    await expect(page.getByTestId("notice")).toContainText("已更新视图，使用种子", { timeout: 30_000 });
    await expect(picture(editor).locator("img")).toBeVisible();
    await picture(editor).scrollIntoViewIfNeeded();
    await shoot(page, "views-back-done");

    ({ characters } = await library(tavrin, page));
    const views = characters[0].images!;
    for (const v of ["front", "side", "back"]) expect(existsSync(fileOf(views[v])), v).toBe(true);
    expect(new Set([views.front, views.side, views.back]).size).toBe(3);
    expect(characters[0].imageUrl).toBe(lin.images?.front);
    // The side and back views turned the front view with the camera-angle graph.
    const angles = (await sim.prompts())
      .slice(-2)
      .map((p) => Object.values(p).find((n) => typeof n.inputs.prompt === "string" && n.inputs.prompt.startsWith("<sks>"))?.inputs.prompt);
    expect(angles).toEqual(["<sks> left side view eye-level shot wide shot", "<sks> back view eye-level shot wide shot"]);

    // The viewer shows all three.
    await page.getByTestId("asset-card").dblclick();
    const viewer = page.getByRole("dialog", { name: /林舟/ });
    await expect(viewer.locator("img")).toHaveCount(3);
    await shoot(page, "views-viewer");
    await viewer.getByRole("button", { name: "关闭" }).last().click();
  } finally {
    sim.stop();
  }
});

test("a running generation is cancelled from the editor and from 新建素材, and changes nothing", async ({ page, tavrin }) => {
  const sim = await startComfySim();
  try {
    await page.setViewportSize({ width: 1024, height: 700 });
    await createProject(page, "取消生成");
    await useComfySimForImages(tavrin, page, sim);
    await createGeneratedCharacter(page, sim);
    await page.getByTestId("asset-card").click();
    const editor = page.getByTestId("asset-editor");
    const before = (await library(tavrin, page)).characters[0];

    // Slow enough to be caught running.
    await sim.set({ workMs: 5000 });
    await editor.getByRole("button", { name: "一键生成三视图" }).click();
    await expect(picture(editor)).toContainText("生成中...");
    await expect(editor.getByRole("button", { name: "一键生成三视图" })).toHaveCount(0);
    await editor.getByRole("button", { name: "取消生成" }).click();
    await expect(page.getByTestId("notice")).toContainText("用户取消了生成任务");
    await expect(editor.getByTestId("generation-overlay")).toHaveCount(0);
    await expect(editor.getByRole("button", { name: "一键生成三视图" })).toBeEnabled();
    await expect(picture(editor)).not.toContainText("生成中...");

    const after = await library(tavrin, page);
    expect(after.characters[0].images).toEqual(before.images);
    expect(after.characters[0].imageUrl).toBe(before.imageUrl);
    expect(after.tasks.find((t) => t.kind === "view" && t.assetId === before.id)).toMatchObject({ status: "error", error: "User Cancelled" });
    // The server stops the interrupted prompt at its next node.
    await expect.poll(() => sim.idle(), { timeout: 30_000 }).toBe(true);

    // The next start is a new job that runs to its end.
    await sim.set({ workMs: 20 });
    await editor.getByRole("button", { name: "一键生成三视图" }).click();
    await expect(page.getByTestId("notice")).toContainText("已更新所有视图，使用种子", { timeout: 30_000 });
    const done = (await library(tavrin, page)).characters[0];
    for (const v of ["front", "side", "back"]) expect(done.images?.[v], v).toMatch(/^http:\/\/asset\.localhost\//);
    expect(done.images?.front).not.toBe(before.images?.front);

    // "新建素材" stops its generation the same way; its picture slot stays empty.
    await sim.set({ workMs: 5000 });
    await page.getByTestId("asset-panel").getByTitle("新建素材").click();
    const dialog = page.getByRole("dialog", { name: "新建素材" });
    await dialog.getByPlaceholder("输入提示词 (Prompt) 来生成图片...").fill("白衣剑客");
    await dialog.getByRole("button", { name: "立即生成" }).click();
    await dialog.getByRole("button", { name: "取消生成" }).click();
    await expect(page.getByTestId("notice")).toContainText("用户取消了生成任务");
    await expect(dialog.getByRole("button", { name: "立即生成" })).toBeEnabled();
    await expect(dialog.getByTestId("creation-slot-正面视图").locator("img")).toHaveCount(0);
    await expect(dialog.getByRole("button", { name: "保存到素材库" })).toBeDisabled();
  } finally {
    sim.stop();
  }
});

test("a scene gets its picture in 新建素材 and a new one from the editor's 生成图片", async ({ page, tavrin }) => {
  const sim = await startComfySim();
  try {
    await page.setViewportSize({ width: 1440, height: 900 });
    await createProject(page, "场景图");
    await useComfySimForImages(tavrin, page, sim);
    await page.getByTestId("rail-assets").click();
    const panel = page.getByTestId("asset-panel");
    await panel.getByTitle("新建素材").click();
    const dialog = page.getByRole("dialog", { name: "新建素材" });
    await dialog.getByRole("tab", { name: "场景" }).click();
    await dialog.getByPlaceholder("素材名称").fill("雨夜街角");
    await dialog.getByPlaceholder("输入提示词 (Prompt) 来生成图片...").fill("雨夜，街角，霓虹灯");
    await dialog.getByRole("button", { name: "立即生成" }).click();
    await expect(dialog.getByTestId("creation-slot-场景预览").locator("img")).toHaveAttribute("src", /^\/media\//, { timeout: 30_000 });
    await dialog.getByRole("button", { name: "保存到素材库" }).click();
    await expect(dialog).toBeHidden();

    await panel.getByRole("tab", { name: "场景" }).click();
    await panel.getByTestId("asset-card").filter({ hasText: "雨夜街角" }).click();
    const editor = page.getByTestId("asset-editor");
    await expect(editor.getByText("场景详情")).toBeVisible();
    const first = await picture(editor).locator("img").getAttribute("src");

    // The scene keeps the seed its picture was made with, and a server answers the same graph
    // from its cache: a new seed makes a new picture.
    const seed = editor.getByLabel("随机种子 (Seed)");
    const seedBefore = await seed.inputValue();
    await editor.getByTitle("生成随机种子").click();
    await expect(seed).not.toHaveValue(seedBefore);
    // The text-to-image graph has few nodes: slow enough to be seen running.
    await sim.set({ workMs: 1500 });
    await editor.getByRole("button", { name: "生成图片" }).click();
    await expect(picture(editor)).toContainText("生成中...");
    await expect(page.getByTestId("notice")).toContainText("图片已更新", { timeout: 30_000 });
    await expect.poll(() => picture(editor).locator("img").getAttribute("src")).not.toBe(first);
    await expect(picture(editor)).not.toContainText("生成中...");
    const { scenes } = await storeState<{ scenes: Array<{ name: string; imageUrl?: string; generationParams?: { seed?: number } }> }>(
      tavrin,
      page,
      "asset-storage",
    );
    const scene = scenes.find((s) => s.name === "雨夜街角")!;
    expect(existsSync(fileOf(scene.imageUrl!))).toBe(true);
    // The drawn seed was stored before the job read it, and stays with the picture.
    expect(String(scene.generationParams?.seed)).toBe(await seed.inputValue());
  } finally {
    sim.stop();
  }
});
