// From chapter text to shot cards against the real program and the chat simulator: generation,
// a cancelled generation that keeps the shots, a generation that ends after the user went home,
// the offline split without an endpoint, potential assets, and editing the cards.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { test, expect, type Tavrin } from "./tavrin";
import { createProject, currentStoryId, startChatSim, storeState, useChatSimForScripts, writeChapter } from "./workspace";

const CHAPTER = ["林舟推开门，雨声灌进屋里。", "苏晴：你终于回来了。", "两人站在昏黄的灯下，谁也没有说话。"].join("\n");

const ANSWER = {
  characters: [
    { name: "林舟", image_prompt: "全身照，林舟，中国，现代，男，28岁，白背景，立正姿势", description: "刚回家的男人" },
    { name: "苏晴", image_prompt: "全身照，苏晴，中国，现代，女，26岁，白背景，立正姿势" },
  ],
  scenes: [{ name: "雨夜小屋", image_prompt: "雨夜的老房子，昏黄灯光，写实风格，无人" }],
  shots: [
    {
      sequence: 1,
      description: "林舟推开门，雨水随风而入",
      dialogue: "",
      startFramePrompt: "门口，林舟，雨夜",
      endFramePrompt: "林舟走进屋内",
      duration: 3,
      scene: "雨夜小屋",
      characters: ["林舟"],
      videoPrompt: "A man pushes the door open, rain blowing in, slow dolly in",
    },
    {
      sequence: 2,
      description: "苏晴从屋内抬头",
      dialogue: "苏晴：你终于回来了。",
      startFramePrompt: "苏晴，屋内，灯下",
      endFramePrompt: "苏晴站起",
      duration: 4,
      scene: "雨夜小屋",
      characters: ["苏晴"],
      videoPrompt: "A woman looks up and stands, warm light",
    },
    {
      sequence: 3,
      description: "两人对视，沉默",
      dialogue: "",
      startFramePrompt: "两人对视",
      endFramePrompt: "两人对视，灯光闪烁",
      duration: 0,
      scene: "雨夜小屋",
      characters: ["林舟", "苏晴"],
      videoPrompt: "Two people face each other in silence, flickering light",
    },
  ],
};

/** The shot descriptions of a chapter in the project's storyboard.json ([] while it has none). */
function descriptionsOnDisk(tavrin: Tavrin, storyId: string, chapterId: string): string[] {
  try {
    const file = join(tavrin.documentsDir, "VantoraCreator", "Projects", storyId, "data", "storyboard.json");
    const saved = JSON.parse(readFileSync(file, "utf8")) as { shots?: Record<string, Array<{ description: string }>> };
    return (saved.shots?.[chapterId] ?? []).map((s) => s.description);
  } catch {
    return [];
  }
}

const descriptions = (page: Page) =>
  page.getByTestId("shot-card").evaluateAll((cards) =>
    cards.map((c) => (c.querySelector('textarea[aria-label="画面描述"]') as HTMLTextAreaElement).value),
  );

test("a chapter becomes shot cards; a cancelled run keeps them; all suggestions become assets", async ({ page, tavrin }) => {
  const sim = await startChatSim();
  try {
    await createProject(page, "雨夜归人");
    await useChatSimForScripts(tavrin, page, sim);
    await sim.set({ reset: true, answers: [{ content: JSON.stringify(ANSWER), fenced: true, reasoning: "先列角色。" }] });

    const editor = await writeChapter(page, CHAPTER);
    await editor.getByRole("button", { name: "AI 生成分镜" }).click();

    await expect(page.getByTestId("screen-storyboard")).toBeVisible();
    const cards = page.getByTestId("shot-card");
    await expect(cards).toHaveCount(3);
    await expect(page.getByTestId("shot-count")).toHaveText("分镜数: 3");
    // A missing or zero duration counts as 3 s.
    await expect(page.getByTestId("shot-total")).toHaveText("总时长: 10秒");
    expect(await descriptions(page)).toEqual(["林舟推开门，雨水随风而入", "苏晴从屋内抬头", "两人对视，沉默"]);
    await expect(cards.nth(1).getByLabel("对白")).toHaveValue("苏晴：你终于回来了。");
    await expect(cards.nth(0).getByTitle("AI建议场景: 雨夜小屋")).toBeVisible();
    await expect(cards.nth(2).getByTitle("AI建议角色: 苏晴")).toBeVisible();
    await expect(page.getByTestId("strip-entry")).toHaveCount(3);

    const requests = await sim.requests();
    expect(requests).toHaveLength(1);
    expect(JSON.stringify(JSON.parse(requests[0].body))).toContain("林舟推开门，雨声灌进屋里。");

    // A slow answer, cancelled: the shots stay as they were and no failure is shown.
    await sim.set({ reset: true, answers: [{ content: JSON.stringify({ ...ANSWER, shots: [] }), delayMs: 20_000 }] });
    await page.getByTestId("tab-story").click();
    await page.getByTestId("chapter-editor").getByRole("button", { name: "AI 生成分镜" }).click();
    const cover = page.getByTestId("generation-cover");
    await expect(cover).toContainText("正在生成分镜...");
    await expect(page.getByTestId("generation-progress")).toHaveText(/^[1-9]\d*%$/);
    await page.getByTestId("tab-story").click();
    await expect(page.getByTestId("notice")).toContainText("分镜生成中，请勿切换界面");
    await cover.getByRole("button", { name: "取消生成" }).click();
    await expect(cover).toHaveCount(0);
    await expect(cards).toHaveCount(3);
    expect(await descriptions(page)).toEqual(["林舟推开门，雨水随风而入", "苏晴从屋内抬头", "两人对视，沉默"]);
    await expect(page.getByTestId("notice").filter({ hasText: "分镜生成失败" })).toHaveCount(0);

    // Every suggestion becomes an asset with one click.
    await page.getByRole("button", { name: "查看潜在素材" }).click();
    const dialog = page.getByRole("dialog", { name: "检测到潜在素材" });
    await expect(dialog.getByTestId("suggestion")).toHaveCount(3);
    await dialog.getByRole("button", { name: "一键全部添加" }).click();
    await expect(page.getByTestId("notice")).toContainText("已添加 3 个素材到素材库。");
    await expect(dialog.getByText("已添加", { exact: true })).toHaveCount(3);
    await expect(dialog.getByRole("button", { name: "一键全部添加" })).toBeDisabled();
    const assets = await storeState<{ characters: Array<{ name: string }>; scenes: Array<{ name: string }> }>(
      tavrin,
      page,
      "asset-storage",
    );
    expect(assets.characters.map((c) => c.name)).toEqual(["林舟", "苏晴"]);
    expect(assets.scenes.map((s) => s.name)).toEqual(["雨夜小屋"]);
  } finally {
    sim.stop();
  }
});

test("a generation that ends after the user went home is in the project when it is reopened", async ({ page, tavrin }) => {
  // A slow model: the answer is the chapter cut line by line, 6 s after the request.
  const sim = await startChatSim(["--storyboard", "--storyboard-delay-ms", "6000"]);
  try {
    await createProject(page, "迟到的分镜");
    await useChatSimForScripts(tavrin, page, sim);
    const storyId = await currentStoryId(tavrin, page);
    // The first storyboard comes at once and is saved in the project.
    await sim.set({ push: [{ content: JSON.stringify(ANSWER) }] });
    const editor = await writeChapter(page, CHAPTER);
    const chapterId = (await storeState<{ currentChapterId: string }>(tavrin, page, "story-storage")).currentChapterId;
    await editor.getByRole("button", { name: "AI 生成分镜" }).click();
    await expect(page.getByTestId("shot-card")).toHaveCount(3);
    const first = ["林舟推开门，雨水随风而入", "苏晴从屋内抬头", "两人对视，沉默"];
    await expect.poll(() => descriptionsOnDisk(tavrin, storyId, chapterId)).toEqual(first);

    // Generate again, and go home while the model is still writing.
    await page.getByTestId("tab-story").click();
    await page.getByTestId("chapter-editor").getByRole("button", { name: "AI 生成分镜" }).click();
    await expect(page.getByTestId("generation-cover")).toBeVisible();
    await page.getByRole("button", { name: "返回主页" }).click();
    await expect(page.getByTestId("home-page")).toBeVisible();
    type Generation = { isGenerating: boolean; generationProgress: number };
    expect((await storeState<Generation>(tavrin, page, "storyboard-storage")).isGenerating).toBe(true);

    // It ends on the home page and is written to the project it was started in.
    await expect
      .poll(async () => storeState<Generation>(tavrin, page, "storyboard-storage"), { timeout: 20_000 })
      .toMatchObject({ isGenerating: false, generationProgress: 100 });
    const lines = CHAPTER.split("\n");
    await expect.poll(() => descriptionsOnDisk(tavrin, storyId, chapterId)).toEqual(lines);

    // Reopening shows the new shots, not the file's earlier ones.
    await page.getByTestId("project-card").filter({ hasText: "迟到的分镜" }).click();
    await expect(page.getByTestId("workspace")).toBeVisible();
    await page.getByTestId("tab-storyboard").click();
    await expect(page.getByTestId("shot-card")).toHaveCount(3);
    await expect.poll(() => descriptions(page)).toEqual(lines);
  } finally {
    sim.stop();
  }
});

test("without a storyboard endpoint the placeholder shots come with a notice saying so", async ({ page }) => {
  await createProject(page, "无接口");
  await writeChapter(page, CHAPTER);
  await page.getByTestId("tab-storyboard").click();
  await page.getByTestId("storyboard-screen").getByRole("button", { name: "AI 生成分镜" }).click();
  await expect(page.getByTestId("shot-card")).toHaveCount(3);
  expect(await descriptions(page)).toEqual(CHAPTER.split("\n"));
  const notice = page.getByTestId("notice");
  await expect(notice).toContainText("未设置分镜脚本接口");
  await expect(notice).toContainText(
    "已按行拆分为占位分镜；在 系统设置 → API 配置 中添加语言模型接口并选为分镜脚本接口后可由 AI 生成。",
  );
});

test("cards are added, inserted, reordered by drag and by keyboard, and deleted", async ({ page }) => {
  await createProject(page, "手动分镜");
  await page.getByTestId("add-chapter").click();
  await page.getByTestId("tab-storyboard").click();
  const screen = page.getByTestId("storyboard-screen");
  await expect(screen.getByText("该章节暂无分镜。")).toBeVisible();
  await expect(screen.getByText("章节内容为空")).toBeVisible();
  await expect(screen.getByRole("button", { name: "AI 生成分镜" })).toBeDisabled();

  await screen.getByRole("button", { name: "手动添加" }).click();
  const cards = page.getByTestId("shot-card");
  await expect(cards).toHaveCount(1);
  await cards.nth(0).getByLabel("画面描述").fill("B");
  await cards.nth(0).hover();
  await cards.nth(0).getByTitle("在下方插入分镜").click();
  await expect(cards).toHaveCount(2);
  await cards.nth(0).hover();
  await cards.nth(0).getByTitle("在上方插入分镜").click();
  await expect(cards).toHaveCount(3);
  await cards.nth(0).getByLabel("画面描述").fill("A");
  await cards.nth(2).getByLabel("画面描述").fill("C");
  await expect.poll(() => descriptions(page)).toEqual(["A", "B", "C"]);
  await expect(page.getByTestId("shot-position")).toHaveText(["1", "2", "3"]);

  // Third onto first by dragging in the strip.
  const entries = page.getByTestId("strip-entry");
  await entries.nth(2).dragTo(entries.nth(0));
  await expect.poll(() => descriptions(page)).toEqual(["C", "A", "B"]);

  // And back down with the keyboard on the first card's handle.
  await page.getByTestId("shot-grip").nth(0).focus();
  for (const key of ["Space", "ArrowDown", "ArrowDown", "Space"]) await page.keyboard.press(key);
  await expect.poll(() => descriptions(page)).toEqual(["A", "B", "C"]);

  // Selecting a card, then deleting it, clears the selection.
  await cards.nth(1).getByLabel("画面描述").click();
  await expect(cards.nth(1)).toHaveAttribute("aria-current", "true");
  await cards.nth(1).getByRole("button", { name: "删除分镜" }).click();
  // Like every deletion, it asks first.
  const confirm = page.getByRole("dialog", { name: "确认删除" });
  await expect(confirm).toContainText("确定要删除分镜 #2 吗？此操作无法撤销。");
  await confirm.getByRole("button", { name: "确认删除" }).click();
  await expect.poll(() => descriptions(page)).toEqual(["A", "C"]);
  await expect(page.getByTestId("shot-position")).toHaveText(["1", "2"]);
  await expect(page.locator('[data-testid="shot-card"][aria-current="true"]')).toHaveCount(0);
});
