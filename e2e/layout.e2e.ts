// What a newcomer sees first, in a real browser against the real program: Chinese drawn with a
// font that has its glyphs, a workspace that fits at common window sizes, and panel sizes that
// stay as the user left them.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Locator, Page } from "@playwright/test";
import { test, expect, startTavrin, type Tavrin } from "./tavrin";
import { createProject, storeState } from "./workspace";

/** Font families fontconfig says cover Chinese; the page's text must be drawn with these. */
function chineseFontFamilies(): Set<string> {
  let out = "";
  try {
    out = execFileSync("fc-list", [":lang=zh", "family"], { encoding: "utf8" });
  } catch {
    // No fontconfig: nothing counts as covering Chinese, and the check below says so.
  }
  return new Set(out.split("\n").flatMap((line) => line.split(",").map((f) => f.trim())).filter(Boolean));
}

/** The platform fonts Chromium used for the text directly inside the element `selector` matches. */
async function fontsDrawing(page: Page, selector: string): Promise<Array<{ familyName: string; glyphCount: number }>> {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    expect(nodeId, `no element matches ${selector}`).toBeGreaterThan(0);
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    return fonts;
  } finally {
    await cdp.detach();
  }
}

/**
 * Whether each character of `text`, drawn in the element's own font, differs from the box a font
 * draws for a character it lacks (a private-use one), and from the other characters.
 */
function drawnAsGlyphs(element: Locator, text: string): Promise<boolean[]> {
  return element.evaluate((el, chars) => {
    const font = getComputedStyle(el).font;
    const canvas = document.createElement("canvas");
    canvas.width = 64;
    canvas.height = 64;
    const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
    const draw = (ch: string) => {
      ctx.clearRect(0, 0, 64, 64);
      ctx.font = font.replace(/\d+(\.\d+)?px/, "40px");
      ctx.fillStyle = "#fff";
      ctx.textBaseline = "top";
      ctx.fillText(ch, 8, 8);
      return Array.from(ctx.getImageData(0, 0, 64, 64).data).join(",");
    };
    const tofu = draw("\uE000");
    const seen = new Set<string>();
    return [...chars].map((ch) => {
      const image = draw(ch);
      const distinct = image !== tofu && !seen.has(image);
      seen.add(image);
      return distinct;
    });
  }, text);
}

test("Chinese labels are drawn with a font that has their glyphs; the chapter editor uses the same font", async ({ page, tavrin }) => {
  const chinese = chineseFontFamilies();
  expect(chinese.size, "no font covering Chinese is installed (scripts/bootstrap.sh installs fonts-noto-cjk)").toBeGreaterThan(0);

  const heading = page.getByTestId("home-page").getByText("我的项目", { exact: true }).first();
  await expect(heading).toBeVisible();
  await heading.evaluate((el) => el.setAttribute("data-font-probe", ""));
  const fonts = await fontsDrawing(page, "[data-font-probe]");
  expect(fonts.length).toBeGreaterThan(0);
  for (const f of fonts) expect(chinese, `"我的项目" drawn with ${f.familyName}`).toContain(f.familyName);
  // The stylesheet names a font this machine has, so the first choice is the one that draws.
  const family = await heading.evaluate((el) => getComputedStyle(el).fontFamily);
  const named = family.split(",").map((f) => f.trim().replace(/^["']|["']$/g, ""));
  expect(named.some((f) => chinese.has(f))).toBe(true);
  // document.fonts.check cannot tell: it answers true for any installed-or-not system font. The
  // pixels can: a missing glyph is the same empty box for every character.
  expect(await drawnAsGlyphs(heading, "我的项目")).toEqual([true, true, true, true]);

  await createProject(page, "字体");
  await page.getByTestId("add-chapter").click();
  await page.getByTestId("tab-story").click();
  const editor = page.getByTestId("chapter-editor-text");
  await editor.fill("雨夜，林舟推开门。");
  const [editorFamily, bodyFamily] = await editor.evaluate((el) => [
    getComputedStyle(el).fontFamily,
    getComputedStyle(document.body).fontFamily,
  ]);
  expect(editorFamily).toBe(bodyFamily);
  expect(editorFamily).not.toMatch(/mono/i);
  expect(await drawnAsGlyphs(page.getByTestId("tab-story"), "故事")).toEqual([true, true]);
  await tavrin.call(page, "app.saveAllImmediately");
});

const SIZES = [
  { width: 1440, height: 900 },
  { width: 1024, height: 700 },
];

async function openStoryboardWithShots(tavrin: Tavrin, page: Page, count: number): Promise<void> {
  await createProject(page, "版面");
  await page.getByTestId("add-chapter").click();
  await expect(page.getByTestId("chapter-row")).toHaveCount(1);
  const { currentChapterId } = await storeState<{ currentChapterId: string }>(tavrin, page, "story-storage");
  for (let i = 0; i < count; i++) {
    await tavrin.call(page, "storyboard.addShot", {
      chapterId: currentChapterId,
      shot: {
        sequence: i + 1,
        description: `第${i + 1}个镜头：林舟推开门，雨水随风灌进屋里，昏黄的灯光在墙上摇晃。`,
        dialogue: i % 2 ? "苏晴：你终于回来了。" : "",
        duration: 3,
        characterIds: [],
        characterNames: ["林舟", "苏晴"],
        sceneName: "雨夜小屋",
        videoStatus: "pending",
      },
    });
  }
  await page.getByTestId("tab-storyboard").click();
  await expect(page.getByTestId("shot-count")).toHaveText(`分镜数: ${count}`);
}

interface CardReport {
  index: number;
  layout: string | null;
  /** Controls and parts whose box leaves the card's box. */
  outside: string[];
  /** Text fields and the text column, with their width in ems. */
  narrowest: number;
  overflowing: boolean;
  clippedByList: boolean;
  fullyVisible: boolean;
}

function inspectCards(page: Page): Promise<CardReport[]> {
  return page.getByTestId("shot-list").evaluate((list) => {
    const box = list.getBoundingClientRect();
    const inside = (r: DOMRect, o: DOMRect) =>
      r.left >= o.left - 0.5 && r.right <= o.right + 0.5 && r.top >= o.top - 0.5 && r.bottom <= o.bottom + 0.5;
    return [...list.querySelectorAll<HTMLElement>('[data-testid="shot-card"]')].map((card, index) => {
      const rect = card.getBoundingClientRect();
      const outside = [...card.querySelectorAll<HTMLElement>(
        'input, textarea, button, select, label, [data-testid="shot-texts"], [data-testid="shot-frames"]',
      )]
        // The insert buttons sit on the card's edge on purpose, between two cards.
        .filter((c) => !/插入分镜/.test(c.getAttribute("aria-label") ?? ""))
        .filter((c) => !inside(c.getBoundingClientRect(), rect))
        .map((c) => c.getAttribute("aria-label") ?? c.getAttribute("data-testid") ?? c.textContent ?? c.tagName);
      const texts = [
        ...card.querySelectorAll<HTMLElement>("textarea"),
        card.querySelector<HTMLElement>('[data-testid="shot-texts"]')!,
      ];
      const narrowest = Math.min(
        ...texts.map((t) => t.getBoundingClientRect().width / parseFloat(getComputedStyle(t).fontSize)),
      );
      return {
        index,
        layout: card.getAttribute("data-layout"),
        outside,
        narrowest,
        // Sideways only: the insert buttons stick out above and below on purpose.
        overflowing: card.scrollWidth > card.clientWidth + 1,
        clippedByList: rect.left < box.left - 0.5 || rect.right > list.getBoundingClientRect().left + list.clientWidth + 0.5,
        fullyVisible: rect.top >= box.top - 0.5 && rect.bottom <= box.top + list.clientHeight + 0.5,
      };
    });
  });
}

for (const size of SIZES) {
  test(`at ${size.width}×${size.height} the storyboard's cards fit: no control outside its card, readable text columns`, async ({
    page,
    tavrin,
  }, testInfo) => {
    await page.setViewportSize(size);
    await openStoryboardWithShots(tavrin, page, 8);
    await expect(page.getByTestId("shot-card").first()).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`storyboard-${size.width}x${size.height}.png`) });

    const cards = await inspectCards(page);
    expect(cards.length).toBeGreaterThan(0);
    for (const c of cards) {
      expect(c.outside, `card ${c.index + 1} (${c.layout}): controls outside the card`).toEqual([]);
      expect(c.overflowing, `card ${c.index + 1} (${c.layout}) overflows`).toBe(false);
      expect(c.clippedByList, `card ${c.index + 1} (${c.layout}) is cut off by the list`).toBe(false);
      expect(c.narrowest, `card ${c.index + 1} (${c.layout}): a text column of ${c.narrowest.toFixed(1)} em`).toBeGreaterThan(6);
    }
    const visible = cards.filter((c) => c.fullyVisible).length;
    if (size.width === 1440) expect(visible, "whole cards in view with the default panel sizes").toBeGreaterThanOrEqual(3);
    else expect(visible).toBeGreaterThanOrEqual(1);

    // No control of the workspace hangs out of the window.
    const outOfWindow = await page.getByTestId("workspace").evaluate((ws) =>
      [...ws.querySelectorAll<HTMLElement>("button, input, textarea, [role=separator]")]
        .filter((b) => b.offsetParent !== null)
        .filter((b) => {
          const r = b.getBoundingClientRect();
          // Sideways: below the window is what the lists scroll to.
          return r.left < -0.5 || r.right > window.innerWidth + 0.5;
        })
        .map((b) => b.getAttribute("aria-label") ?? b.textContent),
    );
    expect(outOfWindow).toEqual([]);

    await tavrin.call(page, "app.saveAllImmediately");
  });
}

test("a long storyboard draws only the cards in view; a strip entry far down brings its card to the middle", async ({
  page,
  tavrin,
}) => {
  await page.setViewportSize({ width: 1440, height: 900 });
  await openStoryboardWithShots(tavrin, page, 60);
  const list = page.getByTestId("shot-list");
  await expect(page.getByTestId("shot-card").first()).toBeVisible();
  expect(await page.getByTestId("shot-card").count()).toBeLessThan(20);
  expect(await page.getByTestId("strip-entry").count()).toBeLessThan(40);

  // Entry 50 is drawn once the strip is scrolled near it.
  await page.getByTestId("shot-strip").locator(".overflow-y-auto").evaluate((strip) => {
    strip.scrollTop = strip.scrollHeight;
  });
  await page.getByTitle("分镜 50", { exact: true }).click();
  const card = page.getByTestId("shot-card").filter({ has: page.getByTestId("shot-position").getByText("50", { exact: true }) });
  await expect(card).toHaveAttribute("aria-current", "true");
  // Smooth scrolling settles with the card in the middle of the list.
  await expect
    .poll(async () => {
      const [c, l] = await Promise.all([card.boundingBox(), list.boundingBox()]);
      return Math.abs(c!.y + c!.height / 2 - (l!.y + l!.height / 2));
    })
    .toBeLessThan(20);
  await tavrin.call(page, "app.saveAllImmediately");
});

test("panel sizes and collapsed panels are kept through a reload and a restart", async ({ browser }) => {
  const root = mkdtempSync(join(tmpdir(), "tavrin-layout-"));
  try {
    let t = await startTavrin(root);
    let page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto(t.url);
    await openStoryboardWithShots(t, page, 3);

    const timeline = page.getByTestId("timeline-panel");
    const detail = page.getByTestId("detail-area");
    const rail = page.getByTestId("left-rail");
    const heightOf = async (l: Locator) => (await l.boundingBox())!.height;
    const widthOf = async (l: Locator) => (await l.boundingBox())!.width;
    expect(await heightOf(timeline)).toBe(180);
    expect(await widthOf(detail)).toBe(320);

    // A drag is one action, sent on release.
    const handle = (await page.getByTestId("resize-timeline").boundingBox())!;
    const x = handle.x + handle.width / 2;
    const y = handle.y + handle.height / 2;
    const before = (await storeState<{ layout: object }>(t, page, "settings-storage")).layout;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let step = 1; step <= 10; step++) await page.mouse.move(x, y - step * 10);
    expect((await storeState<{ layout: object }>(t, page, "settings-storage")).layout).toEqual(before);
    await page.mouse.up();
    await expect.poll(() => heightOf(timeline)).toBe(280);

    // The detail column narrows by keyboard, the left rail is dragged past its lower limit and
    // then collapsed with the toolbar's toggle.
    await page.getByTestId("resize-detail").focus();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => widthOf(detail)).toBe(288);
    const railHandle = (await page.getByTestId("resize-left-rail").boundingBox())!;
    await page.mouse.move(railHandle.x + 2, railHandle.y + 200);
    await page.mouse.down();
    await page.mouse.move(railHandle.x - 400, railHandle.y + 200, { steps: 5 });
    await page.mouse.up();
    await expect.poll(() => widthOf(rail)).toBe(240);
    await page.getByTestId("toggle-left-rail").click();
    await expect(rail).toHaveCount(0);

    const expected = {
      leftRailWidth: 240,
      leftRailCollapsed: true,
      detailWidth: 288,
      detailCollapsed: false,
      timelineHeight: 280,
      timelineCollapsed: false,
    };
    await expect.poll(async () => (await storeState<{ layout: object }>(t, page, "settings-storage")).layout).toEqual(expected);
    // A malformed change is refused whole and changes nothing.
    await expect(t.call(page, "settings.setLayout", { changes: { detailWidth: 400, timelineCollapsed: "yes" } })).rejects.toThrow(
      /timelineCollapsed/,
    );
    expect((await storeState<{ layout: object }>(t, page, "settings-storage")).layout).toEqual(expected);

    // A reload keeps the project open.
    await page.reload();
    await expect(page.getByTestId("workspace")).toBeVisible();
    await expect.poll(() => heightOf(timeline)).toBe(280);
    await expect(rail).toHaveCount(0);
    expect(await widthOf(detail)).toBe(288);

    // Collapsing the timeline leaves its bar; a restart brings everything back as it was left.
    await page.getByTestId("toggle-timeline").click();
    await expect(page.getByTestId("resize-timeline")).toHaveCount(0);
    expect(await heightOf(timeline)).toBeLessThan(40);
    await page.close();
    expect(await t.stop()).toBe(0);

    t = await startTavrin(root);
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto(t.url);
    await page.getByTestId("project-card").filter({ hasText: "版面" }).click();
    await expect(page.getByTestId("workspace")).toBeVisible();
    expect((await storeState<{ layout: object }>(t, page, "settings-storage")).layout).toEqual({
      ...expected,
      timelineCollapsed: true,
    });
    await expect(page.getByTestId("toggle-timeline")).toHaveAttribute("aria-expanded", "false");
    await expect(page.getByTestId("left-rail")).toHaveCount(0);
    await page.getByTestId("toggle-left-rail").click();
    await expect.poll(() => widthOf(page.getByTestId("left-rail"))).toBe(240);
    await page.getByTestId("toggle-timeline").click();
    await expect.poll(() => heightOf(page.getByTestId("timeline-panel"))).toBe(280);
    await page.close();
    await t.stop();
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
