// Shot frames in the shot editor against the real program and the ComfyUI simulator: a first
// frame generated and shown on the card and in the editor, history and restoring, a job that
// keeps running while the user looks at another shot, and a cancelled job.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "@playwright/test";
import { test, expect, startSim, type Tavrin } from "./tavrin";
import { createProject, storeState, writeChapter } from "./workspace";

const screensDir = join(process.env.TAVRIN_RESULTS_DIR ?? join(__dirname, "../build-test/results"), "screens");

interface ComfySim {
  url: string;
  set: (options: object) => Promise<void>;
  stop: () => void;
}

async function startComfySim(): Promise<ComfySim> {
  const sim = await startSim("comfyui-sim", ["--work-ms", "200"]);
  return {
    url: sim.url,
    set: async (options) => {
      const res = await fetch(`${sim.url}/__sim/set`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(options),
      });
      if (!res.ok) throw new Error(`comfyui-sim refused the settings: ${await res.text()}`);
    },
    stop: sim.stop,
  };
}

/** A project with one chapter of `count` empty shots, the storyboard shown, and the simulator as its image endpoint. */
async function projectWithShots(page: Page, tavrin: Tavrin, sim: ComfySim, count: number): Promise<void> {
  await createProject(page, "雨夜归人");
  await writeChapter(page, "林舟推开门，雨声灌进屋里。");
  const { configId } = (await tavrin.call(page, "settings.addApiConfig", {
    config: { name: "本地 ComfyUI", provider: "comfyui", baseUrl: sim.url, apiKey: "", uploadToken: "", model: "", timeout: 60000 },
  })) as { configId: string };
  await tavrin.call(page, "settings.setDefaultComfyUiImageConfigId", { configId });
  const chapterId = (await storeState<{ currentChapterId: string }>(tavrin, page, "story-storage")).currentChapterId;
  for (let i = 0; i < count; i++) await tavrin.call(page, "storyboard.addManualShot", { chapterId });
  await page.getByTestId("tab-storyboard").click();
  await expect(page.getByTestId("shot-card")).toHaveCount(count);
}

const card = (page: Page, n: number) => page.getByTestId("shot-card").nth(n);

async function selectShot(page: Page, n: number): Promise<Locator> {
  await card(page, n).getByTestId("shot-frames").click();
  const editor = page.getByTestId("shot-editor");
  await expect(editor.getByTestId("shot-editor-sequence")).toHaveText(`分镜 #${n + 1}`);
  return editor;
}

const pictureSrc = (editor: Locator) => editor.getByTestId("frame-picture-start").locator("img").getAttribute("src");

async function shoot(page: Page, name: string): Promise<void> {
  mkdirSync(screensDir, { recursive: true });
  for (const [w, h] of [
    [1440, 900],
    [1024, 700],
  ]) {
    await page.setViewportSize({ width: w, height: h });
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(screensDir, `${name}-${w}x${h}.png`) });
  }
  await page.setViewportSize({ width: 1440, height: 900 });
}

test("a first frame is generated on the simulator, shows on the card and in the editor, and an older one comes back from history", async ({
  page,
  tavrin,
}) => {
  const sim = await startComfySim();
  try {
    await page.setViewportSize({ width: 1440, height: 900 });
    await projectWithShots(page, tavrin, sim, 2);
    await expect(page.getByTestId("detail-area")).toContainText("请选择左侧列表中的项目查看详情");
    const editor = await selectShot(page, 0);
    await expect(editor.getByText("分镜详情")).toBeVisible();
    await expect(editor.getByTestId("frame-picture-start")).toContainText("暂无首帧画面");
    await expect(editor.getByLabel("图片生成接口").locator("option:checked")).toHaveText("本地 ComfyUI");
    await shoot(page, "frames-empty");

    await sim.set({ workMs: 1500 });
    await editor.getByLabel("画面描述 & 提示词 (首帧)").fill("门口，林舟，雨夜");
    await editor.getByRole("button", { name: "生成首帧画面" }).click();
    await expect(editor.getByRole("button", { name: "生成中 (本地 ComfyUI)..." })).toBeVisible();
    await expect(card(page, 0).getByTestId("frame-generating")).toBeVisible();
    await shoot(page, "frames-running");

    await expect(page.getByTestId("notice")).toContainText("首帧图片生成成功", { timeout: 30_000 });
    await expect(editor.getByTestId("frame-picture-start").locator("img")).toBeVisible();
    await expect(card(page, 0).getByTestId("shot-frames").locator("img").first()).toBeVisible();
    await expect(card(page, 0).getByTestId("frame-generating")).toHaveCount(0);
    // The typed prompt reached the shot before the job read it.
    const board = await storeState<{ shots: Record<string, Array<{ startFramePrompt?: string }>> }>(tavrin, page, "storyboard-storage");
    expect(Object.values(board.shots)[0][0].startFramePrompt).toBe("门口，林舟，雨夜");
    const first = await pictureSrc(editor);
    await shoot(page, "frames-done");

    await sim.set({ workMs: 200 });
    await editor.getByRole("button", { name: "生成首帧画面" }).click();
    await expect.poll(() => pictureSrc(editor), { timeout: 30_000 }).not.toBe(first);
    const history = editor.getByTestId("history-entry");
    await expect(history).toHaveCount(1);
    await history.first().click();
    await expect(page.getByTestId("notice")).toContainText("已恢复历史图片");
    await expect.poll(() => pictureSrc(editor)).toBe(first);
    // The picture it replaced went to the history.
    await expect(history).toHaveCount(1);

    await editor.getByTitle("清空历史记录").click();
    const confirm = page.getByRole("dialog", { name: "确认清空历史记录？" });
    await expect(confirm).toContainText("确定要清空所有历史图片记录吗？此操作无法撤销。");
    await confirm.getByRole("button", { name: "确认清空" }).click();
    await expect(editor.getByText("暂无历史")).toBeVisible();
  } finally {
    sim.stop();
  }
});

test("a job keeps running while another shot is looked at, shows running again on coming back, and is cancelled from the editor", async ({
  page,
  tavrin,
}) => {
  const sim = await startComfySim();
  try {
    await page.setViewportSize({ width: 1024, height: 700 });
    await projectWithShots(page, tavrin, sim, 2);
    await sim.set({ workMs: 60_000 });
    let editor = await selectShot(page, 0);
    await editor.getByRole("button", { name: "生成首帧画面" }).click();
    await expect(editor.getByRole("button", { name: "生成中 (本地 ComfyUI)..." })).toBeVisible();

    // Another shot: its own editor, idle; the first card still runs.
    editor = await selectShot(page, 1);
    await expect(editor.getByRole("button", { name: "生成首帧画面" })).toBeEnabled();
    await expect(card(page, 0).getByTestId("frame-generating")).toBeVisible();
    await expect(card(page, 1).getByTestId("frame-generating")).toHaveCount(0);

    // Back: the job is shown running again, and stops on "取消生成".
    editor = await selectShot(page, 0);
    await expect(editor.getByRole("button", { name: "生成中 (本地 ComfyUI)..." })).toBeVisible();
    await shoot(page, "frames-back-running");
    await editor.getByRole("button", { name: "取消生成" }).click();
    await expect(page.getByTestId("notice")).toContainText("已停止等待");
    await expect(editor.getByRole("button", { name: "生成首帧画面" })).toBeEnabled();
    await expect(card(page, 0).getByTestId("frame-generating")).toHaveCount(0);
    await expect(editor.getByTestId("frame-picture-start")).toContainText("暂无首帧画面");

    // A job that ends while the user looks at another shot lands on its own shot.
    await sim.set({ workMs: 2000 });
    await editor.getByRole("button", { name: "生成首帧画面" }).click();
    await expect(editor.getByRole("button", { name: "生成中 (本地 ComfyUI)..." })).toBeVisible();
    editor = await selectShot(page, 1);
    await expect(page.getByTestId("notice")).toContainText("首帧图片生成成功", { timeout: 30_000 });
    await expect(card(page, 0).getByTestId("shot-frames").locator("img").first()).toBeVisible();
    await expect(editor.getByTestId("frame-picture-start")).toContainText("暂无首帧画面");
    editor = await selectShot(page, 0);
    await expect(editor.getByTestId("frame-picture-start").locator("img")).toBeVisible();
    await shoot(page, "frames-landed");
  } finally {
    sim.stop();
  }
});
