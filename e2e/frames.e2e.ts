// Shot frames in the shot editor against the real program and the ComfyUI simulator: a first
// frame generated and shown on the card and in the editor, history and restoring, a job that
// keeps running while the user looks at another shot, and a cancelled job.
import type { Locator } from "@playwright/test";
import { startComfySim } from "./comfySim";
import { card, pickLibraryScene, projectWithShots, selectShot, solidPng } from "./frameScene";
import { shootAtSizes } from "./screens";
import { test, expect } from "./tavrin";
import { storeState } from "./workspace";

const pictureSrc = (editor: Locator) => editor.getByTestId("frame-picture-start").locator("img").getAttribute("src");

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
    await pickLibraryScene(page, editor);
    await shootAtSizes(page, "frames-empty");

    // The simulator spends workMs on each node of the graph.
    await sim.set({ workMs: 400 });
    await editor.getByLabel("画面描述 & 提示词 (首帧)").fill("门口，林舟，雨夜");
    await editor.getByRole("button", { name: "生成首帧画面" }).click();
    await expect(editor.getByRole("button", { name: "生成中 (本地 ComfyUI)..." })).toBeVisible();
    await expect(card(page, 0).getByTestId("frame-generating")).toBeVisible();
    await shootAtSizes(page, "frames-running");

    await expect(page.getByTestId("notice")).toContainText("首帧图片生成成功", { timeout: 30_000 });
    await expect(editor.getByTestId("frame-picture-start").locator("img")).toBeVisible();
    await expect(card(page, 0).getByTestId("shot-frames").locator("img").first()).toBeVisible();
    await expect(card(page, 0).getByTestId("frame-generating")).toHaveCount(0);
    // The typed prompt reached the shot before the job read it.
    const board = await storeState<{ shots: Record<string, Array<{ startFramePrompt?: string }>> }>(tavrin, page, "storyboard-storage");
    expect(Object.values(board.shots)[0][0].startFramePrompt).toBe("门口，林舟，雨夜");
    const first = await pictureSrc(editor);
    await shootAtSizes(page, "frames-done");

    await sim.set({ workMs: 20 });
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

    // "更多操作": a local file, then a library picture, each becomes the frame; history stays.
    const before = await pictureSrc(editor);
    await editor.getByTestId("frame-upload-start").setInputFiles([{ name: "手绘.png", mimeType: "image/png", buffer: solidPng(90, 160, [200, 80, 40]) }]);
    await expect(page.getByTestId("notice")).toContainText("上传成功");
    await expect.poll(() => pictureSrc(editor)).not.toBe(before);
    expect(await pictureSrc(editor)).toContain(encodeURIComponent("手绘.png"));
    await editor.getByTitle("更多操作").click();
    await editor.getByRole("menuitem", { name: "从素材库/分镜选择" }).click();
    const picker = page.getByRole("dialog", { name: "选择首帧图片" });
    await picker.getByRole("tab", { name: "资源库" }).click();
    await picker.getByTestId("picker-card").filter({ hasText: "雨夜街角.png" }).click();
    await expect(page.getByTestId("notice")).toContainText("图片已更新");
    await expect.poll(() => pictureSrc(editor)).toContain(encodeURIComponent("雨夜街角.png"));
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
    // The simulator spends workMs on each node of the graph.
    await sim.set({ workMs: 5000 });
    await pickLibraryScene(page, await selectShot(page, 1));
    let editor = await selectShot(page, 0);
    await pickLibraryScene(page, editor);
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
    await shootAtSizes(page, "frames-back-running");
    await editor.getByRole("button", { name: "取消生成" }).click();
    // The editor says it stopped waiting; the core then says the task was cancelled.
    await expect(page.getByTestId("notice")).toContainText(/已停止等待|任务已取消/);
    await expect(editor.getByRole("button", { name: "生成首帧画面" })).toBeEnabled();
    await expect(card(page, 0).getByTestId("frame-generating")).toHaveCount(0);
    await expect(editor.getByTestId("frame-picture-start")).toContainText("暂无首帧画面");

    // Like a real server, the simulator stops an interrupted prompt at its next node: the next
    // job waits for that, not for the whole of the old one.
    await expect
      .poll(async () => ((await (await fetch(`${sim.url}/queue`)).json()) as { queue_running: unknown[] }).queue_running.length, {
        timeout: 30_000,
      })
      .toBe(0);
    // A job that ends while the user looks at another shot lands on its own shot.
    await sim.set({ workMs: 300 });
    await editor.getByRole("button", { name: "生成首帧画面" }).click();
    await expect(editor.getByRole("button", { name: "生成中 (本地 ComfyUI)..." })).toBeVisible();
    editor = await selectShot(page, 1);
    await expect(page.getByTestId("notice")).toContainText("首帧图片生成成功", { timeout: 30_000 });
    await expect(card(page, 0).getByTestId("shot-frames").locator("img").first()).toBeVisible();
    await expect(editor.getByTestId("frame-picture-start")).toContainText("暂无首帧画面");
    editor = await selectShot(page, 0);
    await expect(editor.getByTestId("frame-picture-start").locator("img")).toBeVisible();
    await shootAtSizes(page, "frames-landed");

    // The end frame: its scene defaults to the first frame, its characters follow the first's.
    await editor.getByRole("tab", { name: "尾帧" }).click();
    await expect(editor.getByTestId("scene-button-end")).toHaveText("与首帧相同 (默认)");
    await expect(editor.getByTestId("character-button-end")).toHaveText("选择尾帧角色");
    await expect(editor.getByText("忽略首帧，强制使用原始场景/参考图生成")).toBeVisible();
    await expect(editor.getByTestId("frame-picture-end")).toContainText("暂无尾帧画面");
    await expect(editor.getByRole("button", { name: "生成尾帧画面" })).toBeEnabled();
    await page.getByTestId("detail-area").evaluate((el) => el.scrollTo(0, 0));
    await shootAtSizes(page, "frames-end-tab");
  } finally {
    sim.stop();
  }
});
