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
