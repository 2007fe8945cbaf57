// The character library against the real program: a character made in "新建素材" with an
// uploaded front view becomes a card, opens in the detail editor, and a rename there is stored
// without touching its views.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test, expect } from "./tavrin";
import { monoWav } from "./sounds";
import { createProject, currentStoryId, storeState } from "./workspace";

// A 1×1 PNG.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

interface Library {
  characters: Array<{
    id: string;
    name: string;
    folderId?: string | null;
    imageUrl?: string;
    images?: Record<string, string>;
    audioUrl?: string;
    audioFilename?: string;
  }>;
}

test("a character made in 新建素材 is listed, gets a reference voice and is renamed in the editor", async ({ page, tavrin }) => {
  await createProject(page, "素材测试");
  const storyId = await currentStoryId(tavrin, page);
  await page.getByTestId("rail-assets").click();
  const panel = page.getByTestId("asset-panel");
  await expect(panel.getByText("角色/场景库")).toBeVisible();
  await expect(panel.getByText("空文件夹")).toBeVisible();

  await panel.getByTitle("新建素材").click();
  const dialog = page.getByRole("dialog", { name: "新建素材" });
  await dialog.getByPlaceholder("素材名称").fill("林舟");
  await dialog.getByPlaceholder("输入提示词 (Prompt) 来生成图片...").fill("少年侠客");
  await expect(dialog.getByRole("button", { name: "保存到素材库" })).toBeDisabled();
  await dialog.getByTestId("creation-upload-正面视图").setInputFiles({ name: "lin.png", mimeType: "image/png", buffer: PNG });
  // The picture was saved into the project, and shows from /media.
  const project = join(tavrin.documentsDir, "VantoraCreator", "Projects", storyId);
  await expect.poll(() => existsSync(join(project, "Assets", "Images", "lin.png"))).toBe(true);
  await expect(dialog.getByTestId("creation-slot-正面视图").locator("img")).toHaveAttribute("src", /^\/media\//);
  await dialog.getByRole("button", { name: "保存到素材库" }).click();
  await expect(dialog).toBeHidden();

  const card = panel.getByTestId("asset-card");
  await expect(card).toHaveCount(1);
  await expect(card).toContainText("林舟");
  await expect(card).toContainText("Protagonist");

  // A click opens the editor in the detail area, taking the place of a selected timeline clip;
  // a double click opens the viewer.
  const { resources } = await storeState<{ resources: Array<{ id: string; name: string }> }>(tavrin, page, "resource-storage");
  const picture = resources.find((r) => r.name === "lin.png")!;
  const { clipId } = (await tavrin.call(page, "timeline.addResource", { resourceId: picture.id })) as { clipId: string };
  await tavrin.call(page, "timeline.selectClip", { clipId });
  await card.click();
  await expect.poll(async () => (await storeState<{ selectedClipId: string | null }>(tavrin, page, "timeline-storage")).selectedClipId).toBeNull();
  const editor = page.getByTestId("asset-editor");
  await expect(editor.getByText("角色详情")).toBeVisible();
  await expect(editor.getByLabel("生成提示词 (Prompt)")).toHaveValue("少年侠客");
  await card.dblclick();
  const viewer = page.getByRole("dialog", { name: /林舟/ });
  await expect(viewer.getByText("正面视图")).toBeVisible();
  await expect(viewer.getByText("少年侠客")).toBeVisible();
  await viewer.getByRole("button", { name: "关闭" }).last().click();
  await expect(viewer).toBeHidden();

  // The reference voice is saved into the project; the card shows its mark.
  await editor.getByTestId("voice-input").setInputFiles({ name: "lin-voice.wav", mimeType: "audio/wav", buffer: monoWav(0.1, 8000) });
  await expect(editor.getByTestId("voice-label")).toHaveText("lin-voice.wav");
  await expect(card.getByTitle("包含参考音频")).toBeVisible();
  expect(existsSync(join(project, "Assets", "Audios", "lin-voice.wav"))).toBe(true);

  await editor.getByLabel("名称").fill("林舟舟");
  await expect(card).toContainText("林舟舟");
  const { characters } = await storeState<Library>(tavrin, page, "asset-storage");
  expect(characters).toHaveLength(1);
  expect(characters[0]).toMatchObject({ name: "林舟舟", folderId: null });
  expect(characters[0].images?.front).toMatch(/^http:\/\/asset\.localhost\/.*lin\.png$/);
  expect(characters[0].imageUrl).toBe(characters[0].images?.front);
  expect(characters[0]).toMatchObject({ audioFilename: "lin-voice.wav", audioUrl: expect.stringMatching(/lin-voice\.wav$/) });

  // The change is in the project's file and survives a reload.
  const file = join(project, "data", "assets.json");
  await expect.poll(() => (existsSync(file) ? (JSON.parse(readFileSync(file, "utf8")) as Library).characters[0]?.name : null)).toBe("林舟舟");
  await page.reload();
  await page.getByTestId("rail-assets").click();
  await expect(page.getByTestId("asset-card")).toContainText("林舟舟");
});
