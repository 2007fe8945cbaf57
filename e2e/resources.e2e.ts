// The resource library and the task queue against the real program: files uploaded through
// the panel land in the project and go onto the timeline; tasks show and leave the queue.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test, expect } from "./tavrin";
import { createProject, currentStoryId, storeState } from "./workspace";

// A 1×1 PNG.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

interface Track {
  id: string;
  type: string;
  clips: Array<{ name: string; type: string; src: string; startTime: number; duration: number }>;
}

test("uploaded files become tiles that go onto the fitting tracks", async ({ page, tavrin }) => {
  await createProject(page, "资源测试");
  const storyId = await currentStoryId(tavrin, page);
  await page.getByTestId("rail-resources").click();
  const panel = page.getByTestId("resource-panel");
  await expect(panel.getByText("无资源")).toBeVisible();

  await panel.getByTestId("resource-upload-input").setInputFiles([
    { name: "rain.png", mimeType: "image/png", buffer: PNG },
    { name: "a.srt", mimeType: "application/x-subrip", buffer: Buffer.from("1\n00:00:00,000 --> 00:00:01,000\n雨\n") },
  ]);
  const tiles = panel.getByTestId("resource-tile");
  await expect(tiles).toHaveCount(2);
  const project = join(tavrin.documentsDir, "VantoraCreator", "Projects", storyId);
  expect(existsSync(join(project, "Assets", "Images", "rain.png"))).toBe(true);
  expect(existsSync(join(project, "Assets", "Files", "a.srt"))).toBe(true);

  // The picture streams from /media.
  const image = tiles.filter({ hasText: "rain.png" }).locator("img");
  await expect(image).toHaveAttribute("src", /^\/media\//);
  await expect.poll(() => image.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(1);

  await panel.getByRole("tab", { name: "字幕" }).click();
  await expect(tiles).toHaveCount(1);
  await panel.getByRole("tab", { name: "全部" }).click();
  // The filters are one row of tabs: the arrow keys walk it, choosing as they go.
  await page.keyboard.press("ArrowRight");
  await expect(panel.getByRole("tab", { name: "图片" })).toBeFocused();
  await expect(panel.getByRole("tab", { name: "图片" })).toHaveAttribute("aria-selected", "true");
  await expect(tiles).toHaveCount(1);
  await expect(tiles).toContainText("rain.png");
  await page.keyboard.press("Home");
  await expect(panel.getByRole("tab", { name: "全部" })).toHaveAttribute("aria-selected", "true");
  await expect(tiles).toHaveCount(2);

  // No track selected: the picture goes onto the first video track as a video clip.
  const imageTile = tiles.filter({ hasText: "rain.png" });
  await imageTile.hover();
  await imageTile.getByTitle("添加到轨道").click();
  await expect(page.getByTestId("notice")).toContainText("已添加 rain.png 到轨道");

  // A subtitle needs a text track; with none there is nothing to add it to.
  const subtitleTile = tiles.filter({ hasText: "a.srt" });
  await subtitleTile.hover();
  await subtitleTile.getByTitle("添加到轨道").click();
  await expect(page.getByTestId("notice")).toContainText("未找到适合 subtitle 类型的轨道，请先选择一个轨道");
  await tavrin.call(page, "timeline.addTrack", { type: "text" });
  await subtitleTile.hover();
  await subtitleTile.getByTitle("添加到轨道").click();
  await expect(page.getByTestId("notice")).toContainText("已添加 a.srt 到轨道");

  // A selected audio track refuses a picture.
  await tavrin.call(page, "timeline.selectTrack", { trackId: "t2" });
  await imageTile.hover();
  await imageTile.getByTitle("添加到轨道").click();
  await expect(page.getByTestId("notice")).toContainText("无法将 image 添加到 音频 轨道");

  const { tracks } = await storeState<{ tracks: Track[] }>(tavrin, page, "timeline-storage");
  const video = tracks.find((t) => t.id === "t1")!;
  const text = tracks.find((t) => t.type === "text")!;
  // A picture on a video track stays a picture, five seconds long.
  expect(video.clips.map((c) => [c.name, c.type, c.duration])).toEqual([["rain.png", "image", 5]]);
  expect(video.clips[0].src).toMatch(/^http:\/\/asset\.localhost\//);
  expect(text.clips.map((c) => [c.name, c.type])).toEqual([["a.srt", "text"]]);
  expect(tracks.find((t) => t.id === "t2")!.clips).toEqual([]);
});

test("renaming and deleting a resource keep the file", async ({ page, tavrin }) => {
  await createProject(page, "改名测试");
  const storyId = await currentStoryId(tavrin, page);
  await page.getByTestId("rail-resources").click();
  const panel = page.getByTestId("resource-panel");
  await panel.getByTestId("resource-upload-input").setInputFiles([{ name: "a.png", mimeType: "image/png", buffer: PNG }]);
  const tile = panel.getByTestId("resource-tile");
  await expect(tile).toHaveCount(1);

  await tile.hover();
  await tile.getByTitle("重命名").click();
  const rename = page.getByRole("dialog", { name: "重命名资源" });
  await rename.getByLabel("名称").fill("  封面  ");
  await rename.getByLabel("名称").press("Enter");
  await expect(page.getByTestId("notice")).toContainText("资源名称已更新");
  await expect(tile.getByTestId("resource-name")).toHaveText("封面");

  await tile.hover();
  await tile.getByTitle("删除资源").click();
  const confirm = page.getByRole("dialog", { name: "确认删除" });
  await expect(confirm).toContainText('确定要删除 "封面" 吗？此操作无法撤销。');
  await confirm.getByRole("button", { name: "确认删除" }).click();
  await expect(page.getByTestId("notice")).toContainText("封面 已移除");
  await expect(tile).toHaveCount(0);
  expect(existsSync(join(tavrin.documentsDir, "VantoraCreator", "Projects", storyId, "Assets", "Images", "a.png"))).toBe(true);
});

test("the queue shows running and cancelled tasks; cancelling removes a running one", async ({ page, tavrin }) => {
  await createProject(page, "队列测试");
  const badge = page.getByTestId("queue-badge");
  await expect(badge).toHaveCount(0);

  const running = { assetName: "分镜 #1 视频生成", type: "video", status: "processing", progress: 30, currentStep: "正在初始化...", startTime: Date.now() - 75_000 };
  const failing = { assetName: "角色生成", type: "character", status: "processing", progress: 0, currentStep: "正在生成...", startTime: Date.now() - 5_000 };
  await tavrin.call(page, "assets.addTask", { task: running });
  await tavrin.call(page, "assets.addTask", { task: failing });
  await expect(badge).toHaveText("2");
  const added = await storeState<{ tasks: Array<{ id: string; assetName: string }> }>(tavrin, page, "asset-storage");
  const failingId = added.tasks.find((t) => t.assetName === "角色生成")!.id;

  await tavrin.call(page, "assets.cancelTask", { taskId: failingId });
  await expect(badge).toHaveText("1");

  await page.getByTestId("rail-queue").click();
  const queue = page.getByTestId("task-queue");
  await expect(queue.getByText("任务队列 (1)")).toBeVisible();
  const entries = queue.getByTestId("task-entry");
  await expect(entries).toHaveCount(2);
  // Newest first: the cancelled task started 5 s ago.
  await expect(entries.nth(0)).toContainText("User Cancelled");
  await expect(entries.nth(1)).toContainText("视频 - 正在初始化...");
  await expect(entries.nth(1).getByTestId("task-time")).toHaveText(/^1分1\d秒$/);
  const before = await entries.nth(1).getByTestId("task-time").textContent();
  await expect(entries.nth(1).getByTestId("task-time")).not.toHaveText(before!);

  await entries.nth(1).getByTitle("取消任务").click();
  await expect(entries).toHaveCount(1);
  await expect(badge).toHaveCount(0);

  await queue.getByRole("button", { name: "清除已完成" }).click();
  await expect(queue.getByText("暂无任务")).toBeVisible();
  const { tasks } = await storeState<{ tasks: unknown[] }>(tavrin, page, "asset-storage");
  expect(tasks).toEqual([]);
});
