// The 预览 tab against the real program: clips put on the timeline through the bridge play in
// the project's frame, one after the other, with captions and sound at the clip's speed.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { shoot } from "./screens";
import { monoWav, tone } from "./sounds";
import { startSim, test, expect, type Tavrin } from "./tavrin";
import { createProject, currentStoryId, storeState } from "./workspace";

// A 1×1 PNG.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

/** An upright 3 s H.264 clip from the service simulator's file route. */
async function clipBytes(): Promise<Buffer> {
  const sim = await startSim("service-sim");
  try {
    const res = await fetch(`${sim.url}/files/shot.mp4?width=72&height=128&frames=24&fps=8`);
    expect(res.ok).toBe(true);
    return Buffer.from(await res.arrayBuffer());
  } finally {
    sim.stop();
  }
}

/** Writes the media into the project's folder; answers each file's local media URL. */
async function projectMedia(tavrin: Tavrin, page: Page) {
  const storyId = await currentStoryId(tavrin, page);
  const folder = join(tavrin.documentsDir, "VantoraCreator", "Projects", storyId, "Assets", "Files");
  mkdirSync(folder, { recursive: true });
  const files: Record<string, Buffer> = { "rain.png": PNG, "shot.mp4": await clipBytes(), "line.wav": monoWav(4, 8000, tone(8000, 2000)) };
  const url: Record<string, string> = {};
  for (const [name, bytes] of Object.entries(files)) {
    writeFileSync(join(folder, name), bytes);
    url[name] = "http://asset.localhost/" + encodeURIComponent(join(folder, name));
  }
  return url;
}

const served = (localUrl: string) => localUrl.replace("http://asset.localhost/", "/media/");

test("the preview plays a picture, then a video across the clip boundary, with captions and a voice at speed 2", async ({
  page,
  tavrin,
}) => {
  await page.setViewportSize({ width: 1440, height: 900 });
  await createProject(page, "预览测试");
  const url = await projectMedia(tavrin, page);
  const add = (trackId: string, clip: object) => tavrin.call(page, "timeline.addClip", { trackId, clip });
  // A picture as a drop puts it on a video track: a clip of type "video".
  await add("t1", { name: "rain.png", startTime: 0, duration: 1.5, type: "video", src: url["rain.png"], color: "#3b82f6" });
  await add("t1", { name: "分镜 1", startTime: 1.5, duration: 3, type: "video", src: url["shot.mp4"], color: "#3b82f6" });
  await add("t2", { name: "台词", startTime: 0, duration: 2, type: "audio", src: url["line.wav"], color: "#10b981", speed: 2 });
  const { trackId: text } = (await tavrin.call(page, "timeline.addTrack", { type: "text" })) as { trackId: string };
  await add(text, { name: "下雨了", startTime: 0, duration: 1.5, type: "text", src: "", color: "#f59e0b" });
  await add(text, { name: "雨停了", startTime: 1.5, duration: 3, type: "text", src: "", color: "#f59e0b" });

  await page.getByTestId("tab-preview").click();
  const preview = page.getByTestId("preview");
  const shown = preview.locator('[data-testid="preview-layer"][data-active="true"]');
  const frame = preview.getByTestId("preview-frame");

  // The project is upright; the picture on the video track is a picture, not a black video.
  await expect(frame).toHaveAttribute("data-ratio", "9:16");
  const box = (await frame.boundingBox())!;
  expect(box.height / box.width).toBeCloseTo(16 / 9, 1);
  await expect(shown).toHaveCount(1);
  await expect(shown.locator("img")).toHaveAttribute("src", served(url["rain.png"]));
  await expect.poll(() => shown.locator("img").evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(1);
  await expect(shown.locator("video")).toHaveCount(0);
  // The video starting within two seconds already waits, hidden, at its first frame.
  const waiting = preview.locator('[data-testid="preview-layer"][data-active="false"] video');
  await expect(waiting).toHaveAttribute("src", served(url["shot.mp4"]));
  await expect(preview.getByTestId("preview-caption")).toHaveText(["下雨了"]);
  await expect(preview.getByTestId("preview-overlay")).toHaveText("TC: 0.00 | Active: 3 | AR: 9:16");
  await expect(preview.getByTestId("preview-no-signal")).toHaveCount(0);

  await tavrin.call(page, "timeline.togglePlayback");
  // The voice plays from /media at twice its rate, through its first 2 s on the timeline.
  const voice = preview.getByTestId("preview-audio");
  await expect(voice).toHaveAttribute("src", served(url["line.wav"]));
  await expect.poll(() => voice.evaluate((a: HTMLAudioElement) => [a.playbackRate, a.paused])).toEqual([2, false]);
  // Across the boundary at 1.5 s the video takes the picture's place and plays.
  await expect(shown.locator("video")).toHaveAttribute("src", served(url["shot.mp4"]), { timeout: 5_000 });
  await expect(shown.locator("img")).toHaveCount(0);
  await expect(preview.getByTestId("preview-caption")).toHaveText(["雨停了"]);
  await expect.poll(() => shown.locator("video").evaluate((v: HTMLVideoElement) => !v.paused && v.currentTime > 0)).toBe(true);
  // The core's playhead follows the clock, and the core stops playing at the end of the last clip.
  const timeline = () => storeState<{ currentTime: number; isPlaying: boolean }>(tavrin, page, "timeline-storage");
  await expect.poll(async () => (await timeline()).currentTime).toBeGreaterThan(1.5);
  await expect(voice).toHaveCount(0, { timeout: 5_000 });
  await expect.poll(async () => (await timeline()).isPlaying, { timeout: 10_000 }).toBe(false);
  expect((await timeline()).currentTime).toBe(4.5);
  await expect(preview.getByTestId("preview-overlay")).toHaveText("TC: 4.50 | Active: 0 | AR: 9:16");
  await expect(preview.getByTestId("preview-no-signal")).toHaveText("无画面信号");
  await expect(shown).toHaveCount(0);

  // Played again from the end, it starts over; paused, the sound stops.
  await tavrin.call(page, "timeline.togglePlayback");
  await expect(shown.locator("img")).toHaveAttribute("src", served(url["rain.png"]));
  await expect.poll(() => voice.evaluate((a: HTMLAudioElement) => a.paused)).toBe(false);
  await tavrin.call(page, "timeline.togglePlayback");
  await expect.poll(() => voice.evaluate((a: HTMLAudioElement) => a.paused)).toBe(true);

  // Stopped, the preview follows the playhead where it is put.
  await tavrin.call(page, "timeline.setCurrentTime", { currentTime: 2.5 });
  await expect(preview.getByTestId("preview-overlay")).toHaveText("TC: 2.50 | Active: 2 | AR: 9:16");
  await expect.poll(() => shown.locator("video").evaluate((v: HTMLVideoElement) => [v.paused, v.currentTime])).toEqual([true, 1]);
  await shoot(page, "preview-1440");
  await page.setViewportSize({ width: 1024, height: 700 });
  await shoot(page, "preview-1024");
});

test("the frame takes the project's ratio", async ({ page, tavrin }) => {
  await page.setViewportSize({ width: 1440, height: 900 });
  await createProject(page, "横屏预览");
  const storyId = await currentStoryId(tavrin, page);
  await tavrin.call(page, "story.updateStory", { storyId, changes: { aspectRatio: "16:9" } });
  await page.getByTestId("tab-preview").click();
  const frame = page.getByTestId("preview-frame");
  await expect(frame).toHaveAttribute("data-ratio", "16:9");
  const box = (await frame.boundingBox())!;
  expect(box.width / box.height).toBeCloseTo(16 / 9, 1);
  await expect(page.getByTestId("preview-no-signal")).toHaveText("无画面信号");
  await shoot(page, "preview-16x9");
});
