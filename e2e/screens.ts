// Screenshots the browser tests leave for people to look at, in the results' screens folder.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "@playwright/test";

const screensDir = join(process.env.TAVRIN_RESULTS_DIR ?? join(__dirname, "../build-test/results"), "screens");

/** Saves what the page shows now as screens/<name>.png. */
export async function shoot(page: Page, name: string): Promise<void> {
  mkdirSync(screensDir, { recursive: true });
  await page.screenshot({ path: join(screensDir, `${name}.png`) });
}

/**
 * Screenshots at the two window sizes people use most, as <name>-<w>x<h>, with `top` (when given)
 * scrolled to the top of its panel; the larger size stays.
 */
export async function shootAtSizes(page: Page, name: string, top?: Locator): Promise<void> {
  for (const [w, h] of [
    [1440, 900],
    [1024, 700],
  ]) {
    await page.setViewportSize({ width: w, height: h });
    await page.waitForTimeout(300);
    await top?.evaluate((el) => el.scrollIntoView({ block: "start" }));
    await shoot(page, `${name}-${w}x${h}`);
  }
  await page.setViewportSize({ width: 1440, height: 900 });
}
