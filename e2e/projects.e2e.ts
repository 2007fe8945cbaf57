// Projects, chapters and settings against the real program: create a project from the home
// page, write chapters, configure an endpoint, restart and find everything again.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test, expect, startTavrin } from "./tavrin";
import type { Page } from "@playwright/test";

async function createProject(page: Page, title: string) {
  await page.getByTestId("new-project-tile").click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByText("创建新项目")).toBeVisible();
  await dialog.getByLabel("项目标题").fill(title);
  await dialog.getByRole("button", { name: "创建" }).click();
}

test("a project created on the home page opens in its workspace with its folders", async ({ page, tavrin }) => {
  await expect(page.getByTestId("home-page")).toBeVisible();
  await createProject(page, "雨夜追踪");
  await expect(page.getByTestId("chapter-panel")).toBeVisible();
  await expect(page.getByText("雨夜追踪").first()).toBeVisible();
  // The genre reads as on the home page card; the rail offers only what works.
  await expect(page.getByTestId("workspace-project")).toContainText("动漫动画");
  await expect(page.getByTestId("left-rail").locator("nav > button")).toHaveText(["章节", "素材", "资源", "队列"]);

  const state = (await tavrin.call(page, "store.subscribe", { stores: ["story-storage"] })) as Array<{
    state: { currentStoryId: string };
  }>;
  const id = state[0].state.currentStoryId;
  const folder = join(tavrin.documentsDir, "VantoraCreator", "Projects", id);
  for (const sub of ["Assets/Images", "Assets/Videos", "Assets/Audios"]) expect(existsSync(join(folder, sub))).toBe(true);
  await expect.poll(() => existsSync(join(folder, "data", "project.json"))).toBe(true);
});

test("a title taken in another letter case is refused with the notice", async ({ page }) => {
  await createProject(page, "Alpha");
  await page.getByRole("button", { name: "返回主页" }).click();
  await expect(page.getByTestId("home-page")).toBeVisible();
  await createProject(page, "  ALPHA ");
  await expect(page.getByTestId("notice")).toContainText("项目创建失败");
  await expect(page.getByTestId("notice")).toContainText("已存在同名项目（不区分大小写），请使用其他名称。");
  await expect(page.getByRole("dialog")).toBeVisible();

  // Corrected, the project is created and the failure notice goes with the dialog.
  await page.getByRole("dialog").getByLabel("项目标题").fill("Alpha 2");
  await page.getByRole("dialog").getByRole("button", { name: "创建" }).click();
  await expect(page.getByTestId("chapter-panel")).toBeVisible();
  await expect(page.getByTestId("notice")).toHaveCount(0, { timeout: 2000 });
});

test("a long notice text wraps and stays within the window", async ({ page }) => {
  await page.setViewportSize({ width: 1024, height: 700 });
  const answer = `{"error":{"message":"${"upstream_failure_".repeat(60)}","type":"server_error"}}\n`.repeat(8);
  await page.evaluate(
    (text) =>
      (window as unknown as { __tavrinTest: { notify: (n: object) => void } }).__tavrinTest.notify({
        title: "生成失败",
        text,
        variant: "destructive",
      }),
    answer,
  );
  const notice = page.getByTestId("notice");
  await expect(notice).toBeVisible();
  const box = (await notice.boundingBox())!;
  expect(box.x).toBeGreaterThanOrEqual(0);
  expect(box.y).toBeGreaterThanOrEqual(0);
  expect(box.x + box.width).toBeLessThanOrEqual(1024);
  expect(box.y + box.height).toBeLessThanOrEqual(700);
  // Nothing runs out sideways; the rest of the text is reached by scrolling the box.
  const text = page.getByTestId("notice-text");
  const sizes = await text.evaluate((el) => ({ scrollWidth: el.scrollWidth, clientWidth: el.clientWidth, scrollHeight: el.scrollHeight, clientHeight: el.clientHeight }));
  expect(sizes.scrollWidth).toBeLessThanOrEqual(sizes.clientWidth);
  expect(sizes.scrollHeight).toBeGreaterThan(sizes.clientHeight);
});

test("the list view shows the projects as rows and is remembered", async ({ page }) => {
  for (const title of ["列表一", "列表二"]) {
    await createProject(page, title);
    await page.getByRole("button", { name: "返回主页" }).click();
  }
  await page.getByRole("button", { name: "列表视图" }).click();
  const grid = page.getByTestId("project-grid");
  await expect(grid).toHaveAttribute("data-view", "list");
  // One project a row, one below the other (the sample project is listed too).
  const rows = page.getByTestId("project-card");
  await expect(rows.filter({ hasText: "列表一" })).toBeVisible();
  await expect(rows.filter({ hasText: "列表二" })).toBeVisible();
  const boxes = await rows.evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON() as DOMRect));
  expect(boxes.length).toBeGreaterThanOrEqual(2);
  for (let i = 1; i < boxes.length; i++) {
    expect(boxes[i].y).toBeGreaterThanOrEqual(boxes[i - 1].y + boxes[i - 1].height);
    expect(boxes[i].x).toBeCloseTo(boxes[0].x, 0);
  }

  await page.reload();
  await expect(page.getByTestId("project-grid")).toHaveAttribute("data-view", "list");
  await expect(page.getByRole("button", { name: "列表视图" })).toHaveAttribute("aria-pressed", "true");
  await page.getByTestId("project-card").filter({ hasText: "列表二" }).click();
  await expect(page.getByTestId("workspace-project-title")).toHaveText("列表二");
});

test("a long project grid draws only the rows near the window and scrolls to its end", async ({ page, tavrin }) => {
  await expect(page.getByTestId("home-page")).toBeVisible();
  for (let i = 0; i < 40; i++) await tavrin.call(page, "story.createStory", { title: `长列表 ${i}` });
  await tavrin.call(page, "story.setCurrentStory", { storyId: null });
  const cards = page.getByTestId("project-card");
  await expect(cards.filter({ hasText: "长列表 0" })).toBeVisible();
  const drawn = await cards.count();
  expect(drawn).toBeGreaterThan(4);
  expect(drawn).toBeLessThan(40);

  // Half way down, rows are drawn ahead of the window on both sides, so scrolling shows no gap.
  // (The banners and the heading above the grid count in where the window lies.)
  await page.locator("main").evaluate((main) => {
    main.scrollTop = (main.scrollHeight - main.clientHeight) / 2;
  });
  await expect
    .poll(() =>
      page.locator("main").evaluate((main) => {
        const view = main.getBoundingClientRect();
        const boxes = [...main.querySelectorAll('[data-testid="project-card"]')].map((c) => c.getBoundingClientRect());
        return [boxes.some((r) => r.bottom < view.top), boxes.some((r) => r.top > view.bottom)];
      }),
    )
    .toEqual([true, true]);

  // The last row comes into view at the bottom.
  await page.locator("main").evaluate((main) => {
    main.scrollTop = main.scrollHeight;
  });
  await expect(cards.filter({ hasText: "长列表 39" })).toBeInViewport();
  await expect(cards.filter({ hasText: "长列表 0" })).toHaveCount(0);
  // The rows not drawn keep their room: the grid is as tall as all its rows.
  const [gridHeight, cardHeight] = await Promise.all([
    page.getByTestId("project-grid").evaluate((g) => g.getBoundingClientRect().height),
    cards.first().evaluate((c) => c.getBoundingClientRect().height),
  ]);
  expect(gridHeight).toBeGreaterThan(cardHeight * Math.ceil(41 / 6));
});

test("chapters and sub-chapters are added, renamed and deleted", async ({ page }) => {
  await createProject(page, "章节测试");
  const panel = page.getByTestId("chapter-panel");
  await expect(panel.getByText("暂无章节")).toBeVisible();
  await panel.getByTestId("add-chapter").click();
  const rows = panel.getByTestId("chapter-row");
  await expect(rows).toHaveCount(1);

  await rows.first().getByTestId("chapter-title").dblclick();
  await panel.getByTestId("chapter-title-input").fill("第一章 雨夜");
  await panel.getByTestId("chapter-title-input").press("Enter");
  await expect(rows.first()).toContainText("第一章 雨夜");

  await rows.first().hover();
  await rows.first().getByRole("button", { name: "添加子章节" }).click();
  await expect(rows).toHaveCount(2);

  await rows.first().hover();
  await rows.first().getByRole("button", { name: "删除" }).click();
  const confirm = page.getByRole("dialog");
  await expect(confirm).toContainText('确定要删除 "第一章 雨夜" 吗？此操作无法撤销。');
  await confirm.getByRole("button", { name: "确认删除" }).click();
  await expect(rows).toHaveCount(0);
});

test("a ComfyUI configuration is added and its connection tested", async ({ page }) => {
  const server: Server = createServer((req, res) => {
    res.writeHead(req.url === "/system_stats" ? 200 : 404, { "content-type": "application/json" });
    res.end(JSON.stringify({ system: { os: "posix" } }));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const port = (server.address() as { port: number }).port;
  try {
    await page.getByRole("button", { name: "系统设置" }).first().click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("API 配置").click();
    await dialog.getByRole("button", { name: "添加配置" }).click();
    const editor = dialog.getByTestId("api-config-editor");
    await editor.getByLabel("Base URL").fill(`http://127.0.0.1:${port}/`);
    await editor.getByRole("button", { name: "测试连接" }).click();
    await expect(page.getByTestId("notice")).toContainText("连接成功");
    await editor.getByRole("button", { name: "保存配置" }).click();
    await expect(page.getByTestId("notice")).toContainText("配置已保存");
    await expect(dialog.getByTestId("api-config-card")).toContainText("ComfyUI Server");
  } finally {
    server.close();
  }
});

test("after a restart everything is found again, on the home page", async ({ browser }) => {
  const root = mkdtempSync(join(tmpdir(), "tavrin-restart-"));
  try {
    let t = await startTavrin(root);
    let page = await browser.newPage();
    await page.goto(t.url);
    await createProject(page, "重启之后");
    await page.getByTestId("add-chapter").click();
    await expect(page.getByTestId("chapter-row")).toHaveCount(1);
    await page.close();
    expect(await t.stop()).toBe(0);

    t = await startTavrin(root);
    page = await browser.newPage();
    await page.goto(t.url);
    await expect(page.getByTestId("home-page")).toBeVisible();
    const card = page.getByTestId("project-card").filter({ hasText: "重启之后" });
    await expect(card).toContainText("1 章节");
    await card.click();
    await expect(page.getByTestId("chapter-row")).toHaveCount(1);
    await page.close();
    await t.stop();
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
