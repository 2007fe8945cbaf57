// One user intent is one call to the core: the bridge frames the page sends are counted while a
// user selects a shot, switches project, starts a storyboard and adds a resource to a track.
// Whatever else the intent needs (clearing other selections, saving before a switch, showing the
// storyboard screen) the core does on its own.
import type { Page } from "@playwright/test";
import { test, expect } from "./tavrin";
import { createProject, startChatSim, storeState, useChatSimForScripts, writeChapter } from "./workspace";

// Frames that ask the core for nothing: the interface's own log lines, and the reads of a screen
// that appears (the home page asks for its vendor content and the window's state as it shows).
// Every other method is an action and counts.
const NOT_AN_ACTION = new Set([
  "app.log",
  "store.subscribe",
  "window.state",
  "vendor.banners",
  "vendor.announcements",
  "vendor.homeArticles",
  // The shot editor's and the storyboard header's offers of endpoints and workflows, asked as
  // they show, and the video tab's frame-count hint.
  "frames.options",
  "video.options",
  "video.frameCount",
  // The voice console's opening state and lists, and whether its line leaves anything to speak.
  "audio.console",
  "audio.options",
  "audio.speakable",
  // What clips on the timeline draw: waveforms and video frames, read as the clips show.
  "media.peaks",
  "media.thumbnail",
  // The home page keeps a drawing of itself for the next start once it has settled; when that
  // happens depends on the machine's speed, not on what the user did.
  "app.saveFirstPaint",
]);

interface CallCounter {
  /** The actions the page calls while `act` runs and the screen settles afterwards. */
  during: (act: () => Promise<void>) => Promise<string[]>;
}

/** Puts itself between the page and the bridge, then reloads the page so every frame passes it. */
async function countCalls(page: Page): Promise<CallCounter> {
  let calls: string[] | null = null;
  await page.routeWebSocket(/\/rpc$/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      if (calls && typeof message === "string") {
        const parsed = JSON.parse(message) as { method?: unknown } | Array<{ method?: unknown }>;
        for (const frame of Array.isArray(parsed) ? parsed : [parsed])
          if (typeof frame.method === "string" && !NOT_AN_ACTION.has(frame.method)) calls.push(frame.method);
      }
      server.send(message);
    });
  });
  await page.reload();
  await page.waitForFunction(() => (window as unknown as { __tavrinTest?: unknown }).__tavrinTest !== undefined);
  return {
    during: async (act) => {
      calls = [];
      await act();
      // Effects that follow a change (a screen that appears, a mirror that updates) would call now.
      await page.waitForTimeout(500);
      const seen = calls;
      calls = null;
      return seen;
    },
  };
}

test("selecting a shot is one call that also clears the selected clip", async ({ page, tavrin }) => {
  const counter = await countCalls(page);
  await createProject(page, "选择分镜");
  await page.getByTestId("add-chapter").click();
  await page.getByTestId("tab-storyboard").click();
  const screen = page.getByTestId("storyboard-screen");
  await screen.getByRole("button", { name: "手动添加" }).click();
  const cards = page.getByTestId("shot-card");
  await expect(cards).toHaveCount(1);
  await cards.nth(0).hover();
  await cards.nth(0).getByTitle("在下方插入分镜").click();
  await expect(cards).toHaveCount(2);
  const { clipId } = (await tavrin.call(page, "timeline.addClip", {
    trackId: "t1",
    clip: { name: "镜头", startTime: 0, duration: 5, type: "video", src: "", color: "#3b82f6" },
  })) as { clipId: string };
  await tavrin.call(page, "timeline.selectClip", { clipId });

  const calls = await counter.during(async () => {
    await cards.nth(1).click({ position: { x: 4, y: 4 } });
    await expect(cards.nth(1)).toHaveAttribute("aria-current", "true");
  });
  expect(calls).toEqual(["storyboard.selectShot"]);
  expect((await storeState<{ selectedClipId: string | null }>(tavrin, page, "timeline-storage")).selectedClipId).toBeNull();

  // By the strip as well.
  const byStrip = await counter.during(async () => {
    await page.getByTestId("strip-entry").nth(0).click();
    await expect(cards.nth(0)).toHaveAttribute("aria-current", "true");
  });
  expect(byStrip).toEqual(["storyboard.selectShot"]);
});

test("switching project, going home and opening a project are one call each", async ({ page }) => {
  const counter = await countCalls(page);
  await createProject(page, "甲项目");
  await page.getByRole("button", { name: "返回主页" }).click();
  await expect(page.getByTestId("home-page")).toBeVisible();
  await createProject(page, "乙项目");
  const title = page.getByTestId("workspace-project-title");
  await expect(title).toHaveText("乙项目");

  // The save before leaving, its overlay and the switch are the core's.
  const switching = await counter.during(async () => {
    await page.getByTestId("recent-project").filter({ hasText: "甲项目" }).click();
    await expect(title).toHaveText("甲项目");
  });
  expect(switching).toEqual(["story.openProject"]);

  const home = await counter.during(async () => {
    await page.getByRole("button", { name: "返回主页" }).click();
    await expect(page.getByTestId("home-page")).toBeVisible();
  });
  expect(home).toEqual(["story.returnHome"]);

  const opening = await counter.during(async () => {
    await page.getByTestId("project-card").filter({ hasText: "乙项目" }).click();
    await expect(title).toHaveText("乙项目");
  });
  expect(opening).toEqual(["story.openProject"]);
});

test("AI 生成分镜 in the chapter editor is one call; the core shows the storyboard and generates", async ({
  page,
  tavrin,
}) => {
  const sim = await startChatSim(["--storyboard"]);
  try {
    const counter = await countCalls(page);
    await createProject(page, "一键分镜");
    await useChatSimForScripts(tavrin, page, sim);
    const editor = await writeChapter(page, "林舟推开门。\n雨还在下。");

    const calls = await counter.during(async () => {
      await editor.getByRole("button", { name: "AI 生成分镜" }).click();
      await expect(page.getByTestId("storyboard-screen")).toBeVisible();
      await expect(page.getByTestId("shot-card")).toHaveCount(2);
    });
    expect(calls).toEqual(["storyboard.generateFromEditor"]);
    expect((await sim.requests()).length).toBe(1);
  } finally {
    sim.stop();
  }
});

test("AI 生成分镜 over shots with media asks with the core's count: one call to ask, one to go on", async ({
  page,
  tavrin,
}) => {
  const sim = await startChatSim(["--storyboard"]);
  try {
    const counter = await countCalls(page);
    await createProject(page, "重新分镜");
    await useChatSimForScripts(tavrin, page, sim);
    const editor = await writeChapter(page, "林舟推开门。\n雨还在下。");
    await editor.getByRole("button", { name: "AI 生成分镜" }).click();
    const cards = page.getByTestId("shot-card");
    await expect(cards).toHaveCount(2);
    const { shots } = await storeState<{ shots: Record<string, Array<{ id: string }>> }>(tavrin, page, "storyboard-storage");
    const [chapterId, chapterShots] = Object.entries(shots)[0];
    await tavrin.call(page, "storyboard.updateShot", {
      chapterId,
      shotId: chapterShots[1].id,
      changes: { audioUrl: "local://voice.wav" },
    });
    await page.getByTestId("tab-story").click();

    const asking = await counter.during(async () => {
      await editor.getByRole("button", { name: "AI 生成分镜" }).click();
      await expect(page.getByRole("dialog", { name: "重新生成分镜" })).toContainText("本章已有 1 个分镜包含画面、视频或配音");
    });
    expect(asking).toEqual(["storyboard.generateFromEditor"]);

    // Not now: nothing was asked of the model and the shots stay.
    await page.getByRole("dialog").getByRole("button", { name: "取消" }).click();
    await expect(page.getByRole("dialog")).toHaveCount(0);
    expect((await sim.requests()).length).toBe(1);
    await expect(editor).toBeVisible();

    await editor.getByRole("button", { name: "AI 生成分镜" }).click();
    const going = await counter.during(async () => {
      await page.getByRole("dialog").getByRole("button", { name: "重新生成" }).click();
      await expect(page.getByTestId("storyboard-screen")).toBeVisible();
      await expect.poll(async () => (await sim.requests()).length).toBe(2);
      await expect(cards).toHaveCount(2);
    });
    expect(going).toEqual(["storyboard.generateFromEditor"]);
    const after = await storeState<{ shots: Record<string, Array<{ id: string; audioUrl?: string }>> }>(
      tavrin,
      page,
      "storyboard-storage",
    );
    expect(after.shots[chapterId].some((s) => s.audioUrl)).toBe(false);
  } finally {
    sim.stop();
  }
});

test("adding a resource to the timeline is one call; the core picks the track and tells", async ({ page, tavrin }) => {
  const counter = await countCalls(page);
  await createProject(page, "一键上轨");
  await page.getByTestId("rail-resources").click();
  const panel = page.getByTestId("resource-panel");
  await panel.getByTestId("resource-upload-input").setInputFiles([
    { name: "台词.srt", mimeType: "application/x-subrip", buffer: Buffer.from("1\n00:00:00,000 --> 00:00:01,000\n雨\n") },
  ]);
  const tile = panel.getByTestId("resource-tile");
  await expect(tile).toHaveCount(1);
  await tavrin.call(page, "timeline.addTrack", { type: "text" });

  const calls = await counter.during(async () => {
    await tile.hover();
    await tile.getByTitle("添加到轨道").click();
    await expect(page.getByTestId("notice")).toContainText("已添加 台词.srt 到轨道");
  });
  expect(calls).toEqual(["timeline.addResource"]);
  const { tracks } = await storeState<{ tracks: Array<{ type: string; clips: Array<{ name: string }> }> }>(
    tavrin,
    page,
    "timeline-storage",
  );
  expect(tracks.find((t) => t.type === "text")?.clips.map((c) => c.name)).toEqual(["台词.srt"]);
});

test("the take-over badge follows the workflow's rename without asking the core again", async ({ page, tavrin }) => {
  const counter = await countCalls(page);
  await createProject(page, "接管徽标");
  const editor = await writeChapter(page, "林舟推开门。");
  const badge = editor.getByTestId("taken-over-badge");
  await expect(badge).toHaveCount(0);

  const { itemId: folder } = (await tavrin.call(page, "apiWorkflow.createFolder", { name: "脚本", parentId: null })) as {
    itemId: string;
  };
  const workflow = { id: "custom_badge01", name: "分镜", type: "workflow", parentId: folder, nodes: [], edges: [] };
  await tavrin.call(page, "apiWorkflow.saveWorkflow", { workflow });
  await tavrin.call(page, "apiMapping.saveMapping", {
    functionId: "storyboard_text",
    mapping: { apiId: workflow.id, enabled: true },
  });
  await expect(badge).toHaveText("已接管: 脚本 / 分镜");

  // Renaming the workflow elsewhere: the store the badge reads changes with it.
  const calls = await counter.during(async () => {
    await tavrin.call(page, "apiWorkflow.renameItem", { itemId: workflow.id, name: "分镜 v2" });
    await expect(badge).toHaveText("已接管: 脚本 / 分镜 v2");
  });
  expect(calls).toEqual(["apiWorkflow.renameItem"]);

  await tavrin.call(page, "apiWorkflow.deleteItem", { itemId: folder });
  await expect(badge).toHaveText(`已接管: 未知接口 (${workflow.id})`);
});
