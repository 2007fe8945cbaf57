// Fills a data folder with 500 projects, starts `tavrin serve` on it and measures the home
// page in headless Chromium. Prints one line per figure, medians of several runs.
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, median, startTavrin, stopTavrin } from "./launch.mjs";

const RUNS = 7;
const dir = mkdtempSync(join(tmpdir(), "tavrin-bench-home-"));
const dataDir = join(dir, "data");
mkdirSync(dataDir, { recursive: true });

const now = Date.now();
// HOME_BENCH_CHAPTER_CHARS gives every project's chapter that much text (projects of real size).
const chapterText = "正".repeat(Number(process.env.HOME_BENCH_CHAPTER_CHARS) || 1) || "正文";
const stories = Array.from({ length: 500 }, (_, i) => ({
  id: `p-${i}`,
  title: `短剧项目 ${i} ${i % 7 === 0 ? "Alpha" : "Beta"}`,
  description: `第 ${i} 个项目的简介`,
  aspectRatio: ["9:16", "16:9", "1:1"][i % 3],
  type: ["anime", "realistic", "3d", "cyberpunk", "ink"][i % 5],
  stylePrompt: "",
  createdAt: now - i * 1000,
  updatedAt: now - i * 1000,
  chapters: [{ id: `c-${i}`, title: "第一章", content: chapterText, order: 0, lastUpdated: now, children: [] }],
}));
const envelope = JSON.stringify({ state: { stories, currentStoryId: null, currentChapterId: null, lastChapterIdByStory: {}, generationProgress: 0 }, version: 0 });
writeFileSync(join(dataDir, "stories.json"), JSON.stringify({ "story-storage": envelope }));

const { child, url } = await startTavrin(dir, dataDir);
const browser = await launchChromium();
const paint = [], contentful = [], liveGrid = [], keystroke = [], floor = [];
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(url); // sets the session cookie
  // A user looks at the page for a moment first: the core then keeps the page as drawn.
  await page.waitForTimeout(4000);
  // Registered once: every registered script runs again on each load.
  await page.addInitScript(() => {
    // The grid counts as painted when its cards are in the page: the live ones, or the
    // core's copy of the page as last drawn (shown until the interface draws the live one).
    const painted = (name) =>
      requestAnimationFrame(() =>
        setTimeout(() => {
          window[name] = performance.now();
          if (name === "__gridPainted") console.debug("tavrin-grid-painted");
          if (name === "__liveGrid") console.debug("tavrin-live-grid");
        }, 0),
      );
    const observer = new MutationObserver(() => {
      if (window.__gridSeen === undefined && document.querySelector('[data-testid="project-card"], [data-first-paint] [role="button"][aria-label]')) {
        window.__gridSeen = true;
        painted("__gridPainted");
      }
      if (document.querySelector('[data-testid="project-card"]')) {
        observer.disconnect();
        painted("__liveGrid");
      }
    });
    observer.observe(document, { childList: true, subtree: true });
  });
  for (let run = 0; run < RUNS; run++) {
    // Waiting through a console message: polling with waitForFunction would put the driver's
    // own script into the page while it loads, inside the time measured.
    const painted = page.waitForEvent("console", (m) => m.text() === "tavrin-grid-painted");
    const live = page.waitForEvent("console", (m) => m.text() === "tavrin-live-grid");
    await page.goto(new URL("/", url).href, { waitUntil: "commit" });
    await Promise.all([painted, live]);
    paint.push(await page.evaluate(() => window.__gridPainted));
    liveGrid.push(await page.evaluate(() => window.__liveGrid));
    // The browser's own paint timing: when the first frame with content was presented. The
    // copy of the page holds the header and the grid together, so this is the grid's paint.
    contentful.push(await page.evaluate(() => performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint")?.startTime ?? NaN));
    if (process.env.HOME_BENCH_DETAIL) {
      console.log(JSON.stringify(await page.evaluate(() => {
        const nav = performance.getEntriesByType("navigation")[0];
        const res = performance.getEntriesByType("resource").map((r) => [r.name.split("/").pop(), Math.round(r.startTime), Math.round(r.responseEnd)]);
        const paints = performance.getEntriesByType("paint").map((e) => [e.name, Math.round(e.startTime)]);
        return { paints, live: Math.round(window.__liveGrid), fetchStart: Math.round(nav.fetchStart), requestStart: Math.round(nav.requestStart), responseStart: Math.round(nav.responseStart), responseEnd: Math.round(nav.responseEnd), domInteractive: Math.round(nav.domInteractive), dcl: Math.round(nav.domContentLoadedEventEnd), painted: Math.round(window.__gridPainted), res };
      })));
    }

    const search = page.getByPlaceholder("搜索项目...");
    await search.fill("");
    await page.waitForTimeout(100);
    await search.focus();
    const before = await page.getByTestId("project-count").textContent();
    await page.evaluate(() => {
      const input = document.querySelector('input[placeholder="搜索项目..."]');
      input.addEventListener("keydown", () => (window.__keyAt = performance.now()), { once: true });
      const count = document.querySelector('[data-testid="project-count"]');
      new MutationObserver((_, o) => {
        o.disconnect();
        requestAnimationFrame(() => setTimeout(() => (window.__keyPainted = performance.now()), 0));
      }).observe(count, { childList: true, subtree: true, characterData: true });
    });
    await page.keyboard.type("7");
    await page.waitForFunction(() => window.__keyPainted !== undefined);
    keystroke.push(await page.evaluate(() => window.__keyPainted - window.__keyAt));
    const after = await page.getByTestId("project-count").textContent();
    if (before === after) throw new Error("the search did not filter");
  }
  console.log(`home page, 500 projects: navigation to painted grid, median of ${RUNS}: ${median(paint).toFixed(1)} ms (runs: ${paint.map((x) => x.toFixed(0)).join(", ")})`);
  console.log(`home page, 500 projects: navigation to first contentful paint (browser's paint timing), median of ${RUNS}: ${median(contentful).toFixed(1)} ms (runs: ${contentful.map((x) => x.toFixed(0)).join(", ")})`);
  console.log(`home page, 500 projects: navigation to the live, interactive grid, median of ${RUNS}: ${median(liveGrid).toFixed(1)} ms (runs: ${liveGrid.map((x) => x.toFixed(0)).join(", ")})`);
  console.log(`home page, 500 projects: search keystroke to painted result, median of ${RUNS}: ${median(keystroke).toFixed(1)} ms (runs: ${keystroke.map((x) => x.toFixed(0)).join(", ")})`);

  // The floor under these figures: the same browser loading a page that holds one word and
  // the interface's stylesheet, from a loopback server, the same way.
  const css = readdirSync(join(process.env.TAVRIN_UI_DIR, "assets")).find((f) => f.endsWith(".css"));
  const blank = http.createServer((req, res) => {
    if (req.url === "/") {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
      return res.end(`<!doctype html><html class="dark"><head><link rel="stylesheet" href="/${css}"></head><body><div>Tavrin</div></body></html>`);
    }
    res.writeHead(200, { "content-type": "text/css", "cache-control": "public, max-age=31536000, immutable" });
    res.end(readFileSync(join(process.env.TAVRIN_UI_DIR, "assets", css)));
  });
  await new Promise((resolve) => blank.listen(0, "127.0.0.1", resolve));
  const blankPage = await (await browser.newContext()).newPage();
  const blankUrl = `http://127.0.0.1:${blank.address().port}/`;
  await blankPage.goto(blankUrl);
  for (let run = 0; run < RUNS; run++) {
    await blankPage.goto(blankUrl);
    await blankPage.waitForTimeout(200);
    floor.push(await blankPage.evaluate(() => performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint")?.startTime ?? NaN));
  }
  blank.close();
  console.log(`floor, a page of one word with the same stylesheet: first contentful paint, median of ${RUNS}: ${median(floor).toFixed(1)} ms (runs: ${floor.map((x) => x.toFixed(0)).join(", ")})`);
} finally {
  await browser.close();
  await stopTavrin(child);
  rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
}
