// Screenshots the browser tests leave for people to look at, in the results' screens folder.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";

const screensDir = join(process.env.TAVRIN_RESULTS_DIR ?? join(__dirname, "../build-test/results"), "screens");

/** Saves what the page shows now as screens/<name>.png. */
export async function shoot(page: Page, name: string): Promise<void> {
  mkdirSync(screensDir, { recursive: true });
  await page.screenshot({ path: join(screensDir, `${name}.png`) });
}
