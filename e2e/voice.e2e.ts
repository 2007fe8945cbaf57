// Voiced dialogue against the real program and the ComfyUI simulator: one line from the voice
// console with a preset, heard in the console's player through /media, and a whole chapter
// voiced with its queue panel, which survives a reload and goes away after the batch.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { startComfySim, useComfySimForImages, type ComfySim } from "./comfySim";
import { card } from "./frameScene";
import { shootAtSizes } from "./screens";
import { monoWav, tone } from "./sounds";
import { test, expect, type Tavrin } from "./tavrin";
import { createProject, currentStoryId, storeState, writeChapter } from "./workspace";

interface BoardShot {
  id: string;
  dialogue?: string;
  audioUrl?: string;
  audioStatus?: string;
  audioDuration?: number;
  audioEmotion?: { values: number[]; preset?: string };
}

interface TimelineTrack {
  type: string;
  clips: Array<{ shotId?: string; src?: string; type: string }>;
}

const chapterShots = async (tavrin: Tavrin, page: Page) =>
  Object.values((await storeState<{ shots: Record<string, BoardShot[]> }>(tavrin, page, "storyboard-storage")).shots)[0];

const audioClips = async (tavrin: Tavrin, page: Page) =>
  (await storeState<{ tracks: TimelineTrack[] }>(tavrin, page, "timeline-storage")).tracks.find((t) => t.type === "audio")!.clips;

/**
 * A project whose chapter has `lines.length` shots with these dialogues, the simulator as its
 * ComfyUI server, and the character 林舟 with a reference voice saved in the project.
 */
async function voicedProject(page: Page, tavrin: Tavrin, sim: ComfySim, lines: string[]): Promise<string> {
  await createProject(page, "雨夜归人");
  await writeChapter(page, "林舟推开门，雨声灌进屋里。");
  const configId = await useComfySimForImages(tavrin, page, sim);
  await tavrin.call(page, "settings.setImageConfigId", { configId });
  const storyId = await currentStoryId(tavrin, page);
  const audios = join(tavrin.documentsDir, "VantoraCreator", "Projects", storyId, "Assets", "Audios");
  mkdirSync(audios, { recursive: true });
  const voice = join(audios, "lin-voice.wav");
  writeFileSync(voice, monoWav(1, 16000, tone(16000, 8000)));
  await tavrin.call(page, "assets.addCharacter", {
    record: { name: "林舟", audioUrl: `http://asset.localhost/${encodeURIComponent(voice)}`, audioFilename: "lin-voice.wav" },
  });
  const chapterId = (await storeState<{ currentChapterId: string }>(tavrin, page, "story-storage")).currentChapterId;
  for (const dialogue of lines) {
    const { shotId } = (await tavrin.call(page, "storyboard.addManualShot", { chapterId })) as { shotId: string };
    await tavrin.call(page, "storyboard.updateShot", { chapterId, shotId, changes: { dialogue } });
  }
  await page.getByTestId("tab-storyboard").click();
  await expect(page.getByTestId("shot-card")).toHaveCount(lines.length);
  return chapterId;
}

test("a line is voiced from the console with a preset, heard in its player and put on the audio track", async ({ page, tavrin }) => {
  test.setTimeout(180_000);
  const sim = await startComfySim();
  try {
    await page.setViewportSize({ width: 1440, height: 900 });
    await voicedProject(page, tavrin, sim, ["林舟：雨停了，我们走吧"]);

    // The card's voice button opens the console; the speaker is the character named before the colon.
    await card(page, 0).getByRole("button", { name: "语音控制台" }).click();
    const dialog = page.getByRole("dialog", { name: "语音生成控制台" });
    await expect(dialog.getByText("调整对白和情感参数以生成语音")).toBeVisible();
    await expect(dialog.getByLabel("对白内容")).toHaveValue("林舟：雨停了，我们走吧");
    await expect(dialog.getByTestId("speaker-name")).toHaveText("林舟");
    await expect(dialog.getByLabel("生成服务器").locator("option:checked")).toHaveText(`本地 ComfyUI (${sim.url})`);
    await expect(dialog.getByLabel("目标轨道").locator("option:checked")).toHaveText("音频轨道 1");
    await expect(dialog.getByTestId("emotion-preset")).toHaveText("默认");

    // A line that reduces to nothing cannot be sent.
    await dialog.getByLabel("对白内容").fill("林舟：");
    await expect(dialog.getByRole("button", { name: "生成语音" })).toBeDisabled();
    await dialog.getByLabel("对白内容").fill("林舟：雨停了，我们走吧");
    await expect(dialog.getByRole("button", { name: "生成语音" })).toBeEnabled();

    await dialog.getByRole("button", { name: "悲伤" }).click();
    await expect(dialog.getByTestId("emotion-preset")).toHaveText("悲伤");
    await expect(dialog.getByTestId("emotion-value-3")).toHaveText("1.0");
    await shootAtSizes(page, "voice-console");
    // In a short window the fields scroll and the buttons stay in view.
    await page.setViewportSize({ width: 1024, height: 700 });
    await expect(dialog.getByRole("button", { name: "生成语音" })).toBeInViewport({ ratio: 1 });
    await page.setViewportSize({ width: 1440, height: 900 });
    await dialog.getByRole("button", { name: "生成语音" }).click();
    await expect(dialog).toBeHidden();
    await expect(page.getByTestId("notice")).toContainText("语音生成成功", { timeout: 60_000 });

    // The server was asked for the reduced line, sad, in the reference voice.
    const graph = (await sim.prompts()).at(-1)!;
    expect(graph["27"].inputs.text).toBe("雨停了，我们走吧");
    expect(graph["47"].inputs.Sad).toBe(1);
    expect(graph["47"].inputs.Angry).toBe(0);
    expect(String(graph["29"].inputs.audio)).toMatch(/^audio_ref_/);
    const [shot] = await chapterShots(tavrin, page);
    expect(shot).toMatchObject({
      dialogue: "雨停了，我们走吧",
      audioStatus: "completed",
      audioEmotion: { values: [0, 0, 1, 0, 0, 0, 0, 0], preset: "悲伤" },
    });
    expect(shot.audioDuration).toBeGreaterThan(0);
    const clips = await audioClips(tavrin, page);
    expect(clips).toMatchObject([{ shotId: shot.id, src: shot.audioUrl, type: "audio" }]);
    await expect(card(page, 0).getByText("已生成", { exact: true })).toBeVisible();
    await expect(card(page, 0).getByTestId("shot-voice")).toHaveAttribute("data-state", "done");

    // Opened again: the stored weights show as their preset, and the line plays from /media.
    await card(page, 0).getByRole("button", { name: "语音控制台" }).click();
    await expect(dialog.getByTestId("emotion-preset")).toHaveText("悲伤");
    await expect(dialog.getByTestId("voice-result")).toContainText("已生成音频");
    const player = dialog.getByTestId("voice-result-player");
    await expect(player).toHaveAttribute("src", /^\/media\//);
    await expect.poll(() => player.evaluate((a: HTMLAudioElement) => a.duration), { timeout: 20_000 }).toBeGreaterThan(0);
    const seconds = await player.evaluate((a: HTMLAudioElement) => a.duration);
    expect(Math.abs(seconds - shot.audioDuration!)).toBeLessThan(0.1);
    await dialog.getByRole("button", { name: "播放" }).click();
    await expect.poll(() => player.evaluate((a: HTMLAudioElement) => a.currentTime), { timeout: 10_000 }).toBeGreaterThan(0);
    await shootAtSizes(page, "voice-console-result");
    await page.keyboard.press("Escape");
    await expect(dialog).toBeHidden();
  } finally {
    sim.stop();
  }
});

test("一键生成语音 voices the chapter in turn with its queue panel, which survives a reload and goes after the batch", async ({
  page,
  tavrin,
}) => {
  test.setTimeout(180_000);
  const sim = await startComfySim();
  try {
    await page.setViewportSize({ width: 1440, height: 900 });
    const chapterId = await voicedProject(page, tavrin, sim, ["林舟：雨停了", "", "林舟：", "林舟：我们走吧"]);

    // Slow enough to see the lines go one after another.
    await sim.set({ workMs: 600 });
    const screen = page.getByTestId("storyboard-screen");
    await screen.getByRole("button", { name: "一键生成语音" }).click();
    const panel = page.getByRole("region", { name: "批量生成队列" });
    await expect(panel).toBeVisible();
    await expect(screen.getByRole("button", { name: "一键生成语音" })).toBeDisabled();
    const entries = panel.getByTestId("voice-batch-entry");
    await expect(entries).toHaveText(["林舟：雨停了", "林舟：", "林舟：我们走吧"]);
    await expect(entries.first()).toHaveAttribute("data-state", "running");
    await shootAtSizes(page, "voice-batch");

    // The batch lives in the core: a reload shows it where it is.
    await page.reload();
    await page.getByTestId("tab-storyboard").click();
    await expect(panel).toBeVisible();
    await expect(panel.getByTestId("voice-batch-count")).toHaveText("2/3", { timeout: 60_000 });
    await expect(entries.nth(1)).toHaveAttribute("data-state", "failed");
    await expect(page.getByTestId("notice")).toContainText("成功: 2, 失败: 1");
    // It goes away 3000 ms after the end.
    await expect(panel).toBeHidden({ timeout: 10_000 });
    await expect(screen.getByRole("button", { name: "一键生成语音" })).toBeEnabled();

    const shots = await chapterShots(tavrin, page);
    expect(shots.map((s) => s.audioStatus ?? null)).toEqual(["completed", null, null, "completed"]);
    const clips = await audioClips(tavrin, page);
    expect(clips.map((c) => c.shotId)).toEqual([shots[0].id, shots[3].id]);

    // A chapter without any line is refused with its notice.
    for (const s of shots) await tavrin.call(page, "storyboard.updateShot", { chapterId, shotId: s.id, changes: { dialogue: "" } });
    await screen.getByRole("button", { name: "一键生成语音" }).click();
    await expect(page.getByTestId("notice")).toContainText("无对白");
    await expect(page.getByTestId("notice")).toContainText("本章节没有检测到对白");
  } finally {
    sim.stop();
  }
});
