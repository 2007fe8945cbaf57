// A shot's clip against the real program and the ComfyUI simulator: generated from the shot's
// first frame with its progress, played in the video tab and on the card through /media, an
// older clip restored from the history, and the clip put on the timeline.
import type { Locator, Page } from "@playwright/test";
import { startComfySim } from "./comfySim";
import { card, shotWithFrame } from "./frameScene";
import { shoot, shootAtSizes } from "./screens";
import { test, expect } from "./tavrin";
import { startChatSim, storeState, useChatSimForScripts } from "./workspace";

interface BoardShot {
  id: string;
  videoStatus: string;
  videoUrl?: string;
  videoHistory?: string[];
  videoPrompt?: string;
  duration?: number;
}

/** The video plays: it has frames to show, and its time moves once it is playing. */
async function expectPlaying(video: Locator): Promise<void> {
  await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.readyState), { timeout: 20_000 }).toBeGreaterThanOrEqual(2);
  await video.evaluate((v: HTMLVideoElement) => {
    v.muted = true;
    return v.play();
  });
  const start = await video.evaluate((v: HTMLVideoElement) => v.currentTime);
  await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.currentTime), { timeout: 10_000 }).toBeGreaterThan(start);
}

const firstShot = async (tavrin: Parameters<typeof storeState>[0], page: Page) =>
  Object.values((await storeState<{ shots: Record<string, BoardShot[]> }>(tavrin, page, "storyboard-storage")).shots)[0][0];

test("a clip is generated on the simulator with its progress, plays in the tab and on the card, comes back from history and goes on the timeline", async ({
  page,
  tavrin,
}) => {
  test.setTimeout(180_000);
  const sim = await startComfySim();
  try {
    await page.setViewportSize({ width: 1440, height: 900 });
    const editor = await shotWithFrame(page, tavrin, sim);

    // The header chooses the video endpoint among the video-capable ones.
    const header = page.getByTestId("storyboard-screen");
    await header.getByLabel("视频接口").selectOption({ label: "本地 ComfyUI" });
    await expect(editor.getByLabel("视频生成接口").locator("option:checked")).toHaveText("本地 ComfyUI");

    await editor.getByRole("tab", { name: "视频" }).click();
    const tab = editor.getByTestId("video-tab");
    const player = tab.getByTestId("video-player-area");
    await expect(player).toHaveAttribute("data-state", "empty");
    await expect(player).toContainText("暂无视频");
    // A shot added by hand lasts 3 s: 73 frames by the LTX rule, as the core counts them.
    await expect(tab.getByLabel("视频时长 (秒)")).toHaveValue("3");
    await expect(tab.getByTestId("video-frame-hint")).toHaveText("≈ 73 帧 (LTX-2)");
    await shootAtSizes(page, "video-empty", tab);

    // The simulator spends workMs on each node of the graph: long enough to see the progress.
    await sim.set({ workMs: 600 });
    await tab.getByLabel("视频提示词 (基础/备用)").fill("林舟推门而入，雨水溅起");
    await tab.getByRole("button", { name: "生成视频" }).click();
    await expect(player).toHaveAttribute("data-state", "generating");
    await expect(tab.getByTestId("video-progress-text")).toContainText(/视频生成中\.\.\. \(本地 ComfyUI\) \d+%/);
    await expect(card(page, 0).getByTestId("shot-video")).toHaveAttribute("data-state", "generating");
    await expect(card(page, 0).getByTestId("shot-video")).toContainText("AI 绘制中...");
    await expect.poll(async () => Number(await player.getByRole("progressbar").getAttribute("aria-valuenow")), { timeout: 30_000 }).toBeGreaterThan(0);
    await shootAtSizes(page, "video-running", tab);

    await expect(player).toHaveAttribute("data-state", "clip", { timeout: 90_000 });
    const video = player.getByTestId("video-player");
    await expectPlaying(video);
    // The typed prompt reached the shot before the job read it, and the clip is in the history.
    let shot = await firstShot(tavrin, page);
    expect(shot.videoPrompt).toBe("林舟推门而入，雨水溅起");
    expect(shot.videoStatus).toBe("completed");
    expect(shot.videoHistory).toEqual([shot.videoUrl]);
    const firstClip = shot.videoUrl!;
    const graph = (await sim.prompts()).at(-1)!;
    expect(graph["92:3"].inputs.text).toBe("林舟推门而入，雨水溅起");
    // The project is upright (9:16): so is its clip.
    const size = await video.evaluate((v: HTMLVideoElement) => ({ w: v.videoWidth, h: v.videoHeight }));
    expect(size.h, `clip of ${size.w}×${size.h}`).toBeGreaterThan(size.w);

    // Clips stream from the bridge with Range requests.
    const src = (await video.getAttribute("src"))!;
    expect(src.startsWith("/media/")).toBe(true);
    const ranged = await page.evaluate(async (url) => {
      const res = await fetch(url, { headers: { Range: "bytes=0-99" } });
      return { status: res.status, type: res.headers.get("content-type"), length: (await res.arrayBuffer()).byteLength };
    }, src);
    expect(ranged).toEqual({ status: 206, type: "video/mp4", length: 100 });

    // The card plays the clip silently.
    const cardClip = card(page, 0).getByTestId("shot-video-clip");
    await expect(card(page, 0).getByTestId("shot-video")).toContainText("已生成");
    await expectPlaying(cardClip);
    await shootAtSizes(page, "video-done", tab);

    // A double click on the card's clip opens the preview, which plays by itself.
    await card(page, 0).getByTestId("shot-video").dblclick();
    const preview = page.getByRole("dialog", { name: "视频预览" });
    await expectPlaying(preview.getByTestId("video-preview-player"));
    await page.keyboard.press("Escape");
    await expect(preview).toHaveCount(0);

    // A second clip; the first stays in the history and comes back from it.
    await sim.set({ workMs: 20 });
    await tab.getByRole("button", { name: "生成视频" }).click();
    await expect.poll(async () => (await firstShot(tavrin, page)).videoHistory?.length ?? 0, { timeout: 90_000 }).toBe(2);
    await expect(player).toHaveAttribute("data-state", "clip");
    shot = await firstShot(tavrin, page);
    expect(shot.videoUrl).not.toBe(firstClip);
    await player.hover();
    await player.getByTitle("视频生成历史").click();
    const history = page.getByRole("dialog", { name: "视频生成历史" });
    await expect(history.getByTestId("video-history-entry")).toHaveCount(2);
    await shootAtSizes(page, "video-history");
    await history.getByRole("button", { name: "恢复使用 #1" }).click();
    await expect(history).toHaveCount(0);
    await expect.poll(async () => (await firstShot(tavrin, page)).videoUrl).toBe(firstClip);
    await expect(video).toHaveAttribute("src", /\/media\//);
    await expectPlaying(player.getByTestId("video-player"));

    // "插入到时间轴": the clip goes on the first video track.
    await tab.getByRole("button", { name: "插入到时间轴" }).click();
    await expect(page.getByTestId("notice")).toContainText("已添加到时间轴");
    await expect(page.getByTestId("notice")).toContainText("分镜 1 视频已追加到 视频轨道 1");
    const timeline = await storeState<{ tracks: Array<{ type: string; clips: Array<{ src: string; name: string; shotId?: string }> }> }>(
      tavrin,
      page,
      "timeline-storage",
    );
    const clips = timeline.tracks.find((t) => t.type === "video")!.clips;
    expect(clips).toHaveLength(1);
    expect(clips[0]).toMatchObject({ src: firstClip, name: "分镜 1" });

    // The card's clip dragged onto the video lane becomes a second clip of the same shot.
    const lane = page.locator('[data-testid="timeline-lane"][data-track-id="t1"]');
    await card(page, 0).getByTestId("shot-video").dragTo(lane, { targetPosition: { x: 400, y: 40 } });
    await expect(lane.getByTestId("timeline-clip")).toHaveCount(2);
    const dropped = (
      await storeState<{ tracks: Array<{ id: string; clips: Array<{ src: string; name: string; shotId?: string }> }> }>(
        tavrin,
        page,
        "timeline-storage",
      )
    ).tracks.find((t) => t.id === "t1")!.clips[1];
    expect(dropped).toMatchObject({ src: firstClip, name: "分镜 1", shotId: (await firstShot(tavrin, page)).id });
  } finally {
    sim.stop();
  }
});

test("cancelling from the video tab stops the job at once, says 已取消 when it has ended, and 重试 clears it", async ({ page, tavrin }) => {
  const sim = await startComfySim();
  try {
    await page.setViewportSize({ width: 1024, height: 700 });
    const editor = await shotWithFrame(page, tavrin, sim);
    await page.getByTestId("storyboard-screen").getByLabel("视频接口").selectOption({ label: "本地 ComfyUI" });
    await editor.getByRole("tab", { name: "视频" }).click();
    const tab = editor.getByTestId("video-tab");
    const player = tab.getByTestId("video-player-area");

    await sim.set({ workMs: 5000 });
    await tab.getByRole("button", { name: "生成视频" }).click();
    await expect(player).toHaveAttribute("data-state", "generating");
    await player.getByRole("button", { name: "取消生成" }).click();
    await expect(page.getByTestId("notice")).toContainText(/已停止等待|任务已取消/);
    await expect(player).toHaveAttribute("data-state", "failed");
    await expect(tab.getByTestId("video-error")).toHaveText("已取消");
    await expect(tab.getByText("生成失败，请重试")).toBeVisible();
    await expect(card(page, 0).getByTestId("shot-video")).toContainText("未生成");
    // Only our own prompt was stopped, and the server is free again.
    await expect.poll(() => sim.idle(), { timeout: 30_000 }).toBe(true);
    expect((await firstShot(tavrin, page)).videoUrl).toBeUndefined();

    await player.getByRole("button", { name: "重试" }).click();
    await expect(player).toHaveAttribute("data-state", "empty");
    await expect(tab.getByRole("button", { name: "生成视频" })).toBeEnabled();
    await expect(tab.getByText("生成失败，请重试")).toHaveCount(0);
  } finally {
    sim.stop();
  }
});

test("反推提示词 writes the reverse prompt from the frame through the language model, can be cancelled, applied over the video prompt, and is what the clip is made from", async ({
  page,
  tavrin,
}) => {
  const comfy = await startComfySim();
  const chat = await startChatSim();
  const answer = "A man pushes the door open as rain sweeps in, slow dolly forward.";
  try {
    await page.setViewportSize({ width: 1440, height: 900 });
    const editor = await shotWithFrame(page, tavrin, comfy);
    await useChatSimForScripts(tavrin, page, chat);
    await page.getByTestId("storyboard-screen").getByLabel("视频接口").selectOption({ label: "本地 ComfyUI" });
    await editor.getByRole("tab", { name: "视频" }).click();
    const tab = editor.getByTestId("video-tab");
    await expect(tab).toContainText("* 将使用首帧图片进行反推。");
    await tab.getByLabel("视频提示词 (基础/备用)").fill("林舟推门");

    // A slow model: the analysis runs, and stops on "取消".
    await chat.set({ reset: true, push: [{ content: "too late", delayMs: 20_000 }] });
    await tab.getByRole("button", { name: "反推提示词", exact: true }).click();
    await expect(tab.getByRole("button", { name: "反推中..." })).toBeDisabled();
    await expect(tab.getByLabel("视频提示词 (基础/备用)")).toBeDisabled();
    await tab.getByRole("button", { name: "取消", exact: true }).click();
    await expect(page.getByTestId("notice")).toContainText(/反推(提示词)?任务已取消/);
    await expect(tab.getByRole("button", { name: "反推提示词", exact: true })).toBeEnabled();
    await expect(tab.getByLabel("反推提示词 (优先使用)")).toHaveValue("");

    await chat.set({ reset: true, push: [{ content: answer }] });
    await tab.getByRole("button", { name: "反推提示词", exact: true }).click();
    await expect(page.getByTestId("notice")).toContainText("提示词反推成功", { timeout: 30_000 });
    await expect(tab.getByLabel("反推提示词 (优先使用)")).toHaveValue(answer);
    // The model saw the frame by a web address and the user's prompt as a hint.
    const sent = (await chat.requests()).map((r) => r.body).at(-1)!;
    expect(sent).toContain("image_url");
    expect(sent).toContain("林舟推门");
    expect(sent).not.toContain("asset.localhost");
    await shoot(page, "video-reverse-prompt-1440x900");

    await tab.getByRole("button", { name: "应用到上方视频提示词 (覆盖)" }).click();
    await expect(page.getByTestId("notice")).toContainText("已应用到视频提示词");
    await expect(tab.getByLabel("视频提示词 (基础/备用)")).toHaveValue(answer);

    // The reverse prompt is what the clip is made from.
    await tab.getByLabel("反推提示词 (优先使用)").fill(`${answer} Night.`);
    await tab.getByRole("button", { name: "生成视频" }).click();
    await expect(tab.getByTestId("video-player-area")).toHaveAttribute("data-state", "clip", { timeout: 90_000 });
    expect((await comfy.prompts()).at(-1)!["92:3"].inputs.text).toBe(`${answer} Night.`);
  } finally {
    chat.stop();
    comfy.stop();
  }
});
