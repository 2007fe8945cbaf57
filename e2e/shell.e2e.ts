// The interface root against the real program: page load, the saving overlay, notices, the
// crash screen and the suppressed context menu.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test, expect } from "./tavrin";

test("the page loads with its title bar and window controls", async ({ page }) => {
  await expect(page.getByTestId("title-bar")).toBeVisible();
  await expect(page.getByRole("button", { name: "最小化" })).toBeVisible();
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  expect(bg).toBe("rgb(10, 10, 10)");
});

test("the saving overlay covers the window between the two events", async ({ page, tavrin }) => {
  const overlay = page.getByTestId("saving-overlay");
  await expect(overlay).toHaveCount(0);
  await tavrin.call(page, "test.emitEvent", { name: "app-saving-start", detail: { message: "正在保存并返回主页..." } });
  await expect(overlay).toBeVisible();
  await expect(overlay).toContainText("请稍候");
  await expect(overlay).toContainText("正在保存并返回主页...");
  await tavrin.call(page, "test.emitEvent", { name: "app-saving-end" });
  await expect(overlay).toHaveCount(0);
});

test("a new notice replaces the one shown", async ({ page, tavrin }) => {
  await tavrin.call(page, "test.notice", { title: "第一条", text: "一" });
  await expect(page.getByTestId("notice")).toContainText("第一条");
  await tavrin.call(page, "test.notice", { title: "第二条", text: "二", variant: "destructive" });
  await expect(page.getByTestId("notice")).toHaveCount(1);
  await expect(page.getByTestId("notice")).toContainText("第二条");
});

test("a failing element shows the crash screen and writes the crash log", async ({ page, tavrin }) => {
  await page.evaluate(() => (window as unknown as { __tavrinTest: { crash: () => void } }).__tavrinTest.crash());
  await expect(page.getByText("程序遇到严重错误")).toBeVisible();
  await expect(page.getByText("自动备份已保存至本地数据目录")).toBeVisible();
  await expect(page.getByRole("button", { name: /立即重启 \(\d+s\)/ })).toBeVisible();

  const dir = join(tavrin.localDataDir, "crash_logs");
  const files = readdirSync(dir).filter((f) => /^crash-log-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.txt$/.test(f));
  expect(files).toHaveLength(1);
  const text = readFileSync(join(dir, files[0]), "utf8");
  expect(text).toMatch(/^Timestamp: .*\nError: .*\nStack: [\s\S]*\nComponent Stack: [\s\S]*\nUser Agent: .*Chrome.*\nPlatform: .*\n$/);

  await page.getByRole("button", { name: "保存错误日志到桌面" }).click();
  await expect(page.getByTestId("notice")).toContainText("保存成功");
  expect(readdirSync(tavrin.desktopDir).some((f) => f.startsWith("crash-log-"))).toBe(true);
});

test("right-clicking never opens the context menu", async ({ page }) => {
  const prevented = await page.evaluate(() => {
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2 });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  });
  expect(prevented).toBe(true);
});

test("a failed save on close offers to retry or to close without saving", async ({ page, tavrin }) => {
  await tavrin.call(page, "test.emitEvent", { name: "app-saving-start", detail: { message: "正在自动保存数据，请勿强制关闭..." } });
  await tavrin.call(page, "test.emitEvent", { name: "app-saving-failed", detail: { message: "数据保存失败：磁盘已满" } });
  const overlay = page.getByTestId("saving-overlay");
  await expect(overlay).toContainText("磁盘已满");
  await expect(overlay.getByRole("button", { name: "重试" })).toBeVisible();
  await expect(overlay.getByRole("button", { name: "仍然关闭" })).toBeVisible();
});
