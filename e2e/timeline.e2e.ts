// The timeline panel against the real program: a resource dropped onto a lane, a clip moved
// and resized (one undo step each), split with S and undone, deleted after asking, and the
// timeline exported as a draft.
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "@playwright/test";
import { test, expect, type Tavrin } from "./tavrin";
import { createProject, currentStoryId, storeState } from "./workspace";
import { shoot } from "./screens";
import { monoWav, tone } from "./sounds";

// A 1×1 PNG.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

interface Clip {
  id: string;
  name: string;
  startTime: number;
  duration: number;
  src: string;
}
interface Timeline {
  tracks: Array<{ id: string; type: string; clips: Clip[] }>;
  selectedClipId: string | null;
  canUndo: boolean;
  zoomLevel: number;
  currentTime: number;
}

const timeline = (tavrin: Tavrin, page: Page) => storeState<Timeline>(tavrin, page, "timeline-storage");
const clipsOf = async (tavrin: Tavrin, page: Page, trackId: string) => (await timeline(tavrin, page)).tracks.find((t) => t.id === trackId)!.clips;

/** Presses on `target` at `from` (relative to its box) and moves by `dx` in steps before releasing. */
async function dragBy(page: Page, target: Locator, dx: number, from: { x: number; y: number }) {
  const box = (await target.boundingBox())!;
  const x = box.x + from.x;
  const y = box.y + from.y;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y, { steps: 5 });
  await page.mouse.move(x + dx, y, { steps: 5 });
  await page.mouse.up();
}

async function uploadPicture(page: Page, name: string) {
  await page.getByTestId("rail-resources").click();
  const panel = page.getByTestId("resource-panel");
  await panel.getByTestId("resource-upload-input").setInputFiles([{ name, mimeType: "image/png", buffer: PNG }]);
  const tile = panel.getByTestId("resource-tile").filter({ hasText: name });
  await expect(tile).toHaveCount(1);
  return tile;
}

test("a resource dropped onto a lane becomes a clip where it was dropped, also when the lanes are scrolled", async ({ page, tavrin }) => {
  await createProject(page, "时间轴拖放");
  const tile = await uploadPicture(page, "rain.png");
  const lane = page.locator('[data-testid="timeline-lane"][data-track-id="t1"]');
  await expect(lane).toBeVisible();
  const { zoomLevel } = await timeline(tavrin, page);

  await tile.dragTo(lane, { targetPosition: { x: 3 * zoomLevel, y: 40 } });
  await expect.poll(async () => (await clipsOf(tavrin, page, "t1")).length).toBe(1);
  const [first] = await clipsOf(tavrin, page, "t1");
  expect(first.name).toBe("rain.png");
  expect(first.startTime).toBeCloseTo(3, 0);
  await expect(lane.getByTestId("timeline-clip")).toHaveCount(1);

  // Scrolled 400 px to the right, a drop 100 px into the visible lane lands 500 px in.
  const tracks = page.getByTestId("timeline-tracks");
  await tracks.evaluate((el) => (el.scrollLeft = 400));
  await tile.dragTo(lane, { targetPosition: { x: 500, y: 40 } });
  await expect.poll(async () => (await clipsOf(tavrin, page, "t1")).length).toBe(2);
  const second = (await clipsOf(tavrin, page, "t1"))[1];
  expect(second.startTime).toBeCloseTo(500 / zoomLevel, 0);

  // The audio track does not take a picture: nothing is added.
  await tracks.evaluate((el) => (el.scrollLeft = 0));
  await tile.dragTo(page.locator('[data-testid="timeline-lane"][data-track-id="t2"]'), { targetPosition: { x: 40, y: 40 } });
  await page.waitForTimeout(300);
  expect(await clipsOf(tavrin, page, "t2")).toEqual([]);
  await shoot(page, "timeline-drop");
});

test("moving and resizing a clip are one undo step each; S splits and Ctrl+Z undoes; Delete asks first", async ({ page, tavrin }) => {
  await createProject(page, "时间轴编辑");
  await tavrin.call(page, "timeline.addClip", {
    trackId: "t1",
    clip: { name: "镜头一", startTime: 2, duration: 6, type: "video", src: "", color: "#3b82f6" },
  });
  const { zoomLevel } = await timeline(tavrin, page);
  const clip = page.getByTestId("timeline-clip");
  await expect(clip).toHaveCount(1);

  // Move 2 s to the right by a drag of many pointer moves: one edit.
  await dragBy(page, clip, 2 * zoomLevel, { x: 30, y: 30 });
  await expect.poll(async () => (await clipsOf(tavrin, page, "t1"))[0].startTime).toBeCloseTo(4, 1);
  // Nothing got selected by the drag; the properties panel stays closed.
  expect((await timeline(tavrin, page)).selectedClipId).toBeNull();
  await page.getByTitle("撤销").click();
  await expect.poll(async () => (await clipsOf(tavrin, page, "t1"))[0]?.startTime).toBe(2);
  // The step before the move is the added clip: one more undo removes it.
  await page.getByTitle("撤销").click();
  await expect.poll(async () => (await clipsOf(tavrin, page, "t1")).length).toBe(0);
  await page.getByTitle("重做").click();
  await expect(clip).toHaveCount(1);

  // A click selects; the properties panel shows the clip.
  await clip.click();
  await expect(clip).toHaveAttribute("data-selected", "true");
  const props = page.getByTestId("clip-properties");
  await expect(props.getByText("属性面板")).toBeVisible();
  await expect(props.getByTestId("clip-start")).toHaveText("开始时间: 2.00s");
  await expect(props.getByTestId("clip-duration")).toHaveText("持续时间: 6.00s");
  await expect(props.getByText("无预览")).toBeVisible();

  // The right handle lengthens by 1 s: one edit, undone in one step.
  const before = (await timeline(tavrin, page)).canUndo;
  expect(before).toBe(true);
  await dragBy(page, clip.getByTestId("clip-handle-right"), zoomLevel, { x: 4, y: 30 });
  await expect(props.getByTestId("clip-duration")).toHaveText("持续时间: 7.00s");
  await page.keyboard.press("Control+z");
  await expect(props.getByTestId("clip-duration")).toHaveText("持续时间: 6.00s");
  await page.keyboard.press("Control+Shift+z");
  await expect(props.getByTestId("clip-duration")).toHaveText("持续时间: 7.00s");

  // Renaming is one edit per typing run, sent when typing pauses.
  await props.getByLabel("名称").fill("");
  await props.getByLabel("名称").pressSequentially("开场", { delay: 50 });
  await expect.poll(async () => (await clipsOf(tavrin, page, "t1"))[0].name).toBe("开场");
  await page.getByTestId("timeline-ruler").click({ position: { x: 5 * zoomLevel, y: 10 } });
  await expect.poll(async () => (await timeline(tavrin, page)).currentTime).toBeCloseTo(5, 1);
  await expect(page.getByTestId("timeline-time")).toHaveText(/^00:0[45]:\d\d$/);

  // S splits the selected clip at the playhead.
  await page.keyboard.press("s");
  await expect(clip).toHaveCount(2);
  const parts = await clipsOf(tavrin, page, "t1");
  expect(parts.map((c) => c.name)).toEqual(["开场", "开场 (Part 2)"]);
  await page.keyboard.press("Control+z");
  await expect(clip).toHaveCount(1);
  await page.keyboard.press("Control+z");
  await expect.poll(async () => (await clipsOf(tavrin, page, "t1"))[0].name).toBe("镜头一");

  // Delete asks; "取消" keeps the clip, "确认删除" removes it.
  await clip.click();
  await page.keyboard.press("Delete");
  const confirm = page.getByRole("dialog", { name: "确认删除片段" });
  await expect(confirm).toContainText("确定要删除选中的片段吗？此操作可以撤销。");
  await confirm.getByRole("button", { name: "取消" }).click();
  await expect(clip).toHaveCount(1);
  await page.getByTitle("删除 (Delete)").click();
  await confirm.getByRole("button", { name: "确认删除" }).click();
  await expect(clip).toHaveCount(0);
  await expect(page.getByTestId("clip-properties")).toHaveCount(0);
});

test("tracks are added from the buttons and the menu, and deleted after asking; the clip menu changes speed", async ({ page, tavrin }) => {
  await createProject(page, "时间轴轨道");
  await page.getByRole("button", { name: "字幕轨" }).click();
  const headers = page.getByTestId("track-header");
  await expect(headers).toHaveCount(3);
  await expect(headers.nth(2)).toContainText("字幕轨道 1");
  await expect(headers.nth(2).getByTestId("track-type")).toHaveText("字幕");

  await page.getByTestId("timeline-lane").nth(0).click({ button: "right", position: { x: 300, y: 40 } });
  const menu = page.getByRole("menu", { name: "添加轨道" });
  await menu.getByRole("menuitem", { name: "音频轨道" }).click();
  await expect(headers).toHaveCount(4);
  await expect(headers.nth(3)).toContainText("音频轨道 2");

  await headers.nth(3).getByTitle("删除轨道").click();
  const confirm = page.getByRole("dialog", { name: "确认删除轨道" });
  await expect(confirm).toContainText("确定要删除此轨道吗？轨道上的所有素材都将被移除，且无法恢复。");
  await confirm.getByRole("button", { name: "确认删除" }).click();
  await expect(headers).toHaveCount(3);

  await tavrin.call(page, "timeline.addClip", {
    trackId: "t2",
    clip: { name: "对白", startTime: 0, duration: 4, type: "audio", src: "", color: "#10b981" },
  });
  const clip = page.getByTestId("timeline-clip");
  await clip.click({ button: "right" });
  await page.getByRole("menu", { name: "片段" }).getByRole("menuitemradio", { name: "2x" }).click();
  await expect.poll(async () => (await clipsOf(tavrin, page, "t2"))[0].duration).toBe(2);
  // The menu closes on a click elsewhere.
  await clip.click({ button: "right" });
  await expect(page.getByRole("menu")).toHaveCount(1);
  await page.getByTestId("timeline-ruler").click({ position: { x: 10, y: 5 } });
  await expect(page.getByRole("menu")).toHaveCount(0);
  await clip.click({ button: "right" });
  await page.getByRole("menu", { name: "片段" }).getByRole("menuitem", { name: "删除" }).click();
  await expect(clip).toHaveCount(0);

  // The ruler runs to the end of the last clip, and at least a minute.
  const ruler = page.getByTestId("timeline-ruler");
  await expect(ruler).toHaveAttribute("data-length", "60");
  await tavrin.call(page, "timeline.addClip", {
    trackId: "t1",
    clip: { name: "尾声", startTime: 66, duration: 4, type: "video", src: "", color: "#3b82f6" },
  });
  await expect(ruler).toHaveAttribute("data-length", "70");
  await page.getByTestId("timeline-tracks").evaluate((el) => (el.scrollLeft = el.scrollWidth));
  await expect(ruler.getByText("70s", { exact: true })).toBeVisible();
});

test("exporting the timeline as a draft writes the draft folder", async ({ page, tavrin }) => {
  await createProject(page, "时间轴导出");
  await tavrin.call(page, "timeline.addClip", {
    trackId: "t1",
    clip: { name: "镜头", startTime: 0, duration: 3, type: "video", src: "", color: "#3b82f6" },
  });
  await page.getByRole("button", { name: "导出剪映草稿" }).click();
  await expect(page.getByTestId("notice")).toContainText("未配置导出路径");
  await expect(page.getByTestId("notice")).toContainText("请先在系统设置中配置剪映草稿目录");

  const drafts = join(tavrin.documentsDir, "drafts");
  mkdirSync(drafts, { recursive: true });
  await tavrin.call(page, "settings.setJianyingDraftsPath", { jianyingDraftsPath: drafts });
  await page.getByRole("button", { name: "导出剪映草稿" }).click();
  const notice = page.getByTestId("notice");
  await expect(notice).toContainText("导出成功");
  const text = (await notice.getByTestId("notice-text").textContent())!;
  expect(text).toMatch(/^剪映草稿已生成: /);
  const folder = text.slice("剪映草稿已生成: ".length);
  expect(folder!.startsWith(drafts)).toBe(true);
  expect(existsSync(join(folder!, "draft_content.json"))).toBe(true);
  await shoot(page, "timeline-export");
});

test("exporting OTIO writes the timeline into the project's Exports folder and names the file", async ({ page, tavrin }) => {
  await createProject(page, "时间轴OTIO");
  await tavrin.call(page, "timeline.addClip", {
    trackId: "t1",
    clip: { name: "镜头", startTime: 0, duration: 3, type: "video", src: "", color: "#3b82f6" },
  });
  await page.getByRole("button", { name: "导出 OTIO" }).click();
  const notice = page.getByTestId("notice");
  await expect(notice).toContainText("导出成功");
  const text = (await notice.getByTestId("notice-text").textContent())!;
  expect(text).toMatch(/^OTIO 文件已生成: .+\.otio$/);
  const file = text.slice("OTIO 文件已生成: ".length);
  expect(file.startsWith(join(tavrin.documentsDir, "VantoraCreator", "Projects", await currentStoryId(tavrin, page), "Exports"))).toBe(true);
  expect(JSON.parse(readFileSync(file, "utf8")).OTIO_SCHEMA).toMatch(/^Timeline\./);
});

/** Painted columns of a clip's waveform canvas, as fractions of its width where bars are drawn. */
async function paintedColumns(canvas: Locator): Promise<{ first: number; last: number }> {
  return canvas.evaluate((el: HTMLCanvasElement) => {
    const ctx = el.getContext("2d")!;
    const { data, width, height } = ctx.getImageData(0, 0, el.width, el.height);
    let first = -1;
    let last = -1;
    for (let x = 0; x < width; x++) {
      for (let y = 0; y < height; y++) {
        if (data[(y * width + x) * 4 + 3] > 0) {
          if (first < 0) first = x;
          last = x;
          break;
        }
      }
    }
    return { first: first / width, last: last / width };
  });
}

test("a voice line dropped on the audio track is as long as it plays, with its waveform; past its end the clip is blank", async ({ page, tavrin }) => {
  await createProject(page, "时间轴波形");
  // Waveforms come with the core's media reads; a program without them has nothing to draw.
  const known = await page.evaluate(() =>
    (window as unknown as { __tavrinTest: { call: (m: string, p: unknown) => Promise<unknown> } }).__tavrinTest.call("media.peaks", { url: "/nowhere.wav", bars: 1 }).then(
      () => true,
      (err: { code?: number }) => err.code !== -32601,
    ),
  );
  test.skip(!known, "this program has no media.peaks");
  await page.getByTestId("rail-resources").click();
  const panel = page.getByTestId("resource-panel");
  await panel.getByTestId("resource-upload-input").setInputFiles([{ name: "voice.wav", mimeType: "audio/wav", buffer: monoWav(3, 8000, (i, n) => (i < n / 2 ? tone(8000, 24000)(i) : 0)) }]);
  const tile = panel.getByTestId("resource-tile").filter({ hasText: "voice.wav" });
  await expect(tile).toHaveCount(1);
  const lane = page.locator('[data-testid="timeline-lane"][data-track-id="t2"]');
  await tile.dragTo(lane, { targetPosition: { x: 20, y: 40 } });
  await expect.poll(async () => (await clipsOf(tavrin, page, "t2")).map((c) => c.duration)).toEqual([3]);

  const { zoomLevel } = await timeline(tavrin, page);
  const canvas = lane.getByTestId("clip-waveform");
  await expect(canvas).toHaveAttribute("data-bars", String(Math.floor((3 * zoomLevel) / 2)));
  // The tone fills the first half of the source; the silence after it draws 1-pixel bars.
  const full = await paintedColumns(canvas);
  expect(full.first).toBeLessThan(0.05);
  expect(full.last).toBeGreaterThan(0.9);

  // Lengthened to 6 s, the clip plays past its 3 s source: the second half is blank.
  const clip = lane.getByTestId("timeline-clip");
  await clip.click();
  await dragBy(page, clip.getByTestId("clip-handle-right"), 3 * zoomLevel, { x: 4, y: 30 });
  await expect.poll(async () => (await clipsOf(tavrin, page, "t2"))[0].duration).toBeCloseTo(6, 1);
  await expect(canvas).toHaveAttribute("data-bars", String(Math.floor((6 * zoomLevel) / 2)));
  await expect.poll(async () => (await paintedColumns(canvas)).last).toBeLessThan(0.52);
  await shoot(page, "timeline-waveform");
});
