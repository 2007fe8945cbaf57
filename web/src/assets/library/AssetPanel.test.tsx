import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, call, callsOf, setMirror } from "../../test/fakeBridge";
import { AssetPanel } from "./AssetPanel";

vi.mock("../../bridge", async () => (await import("../../test/fakeBridge")).fakeBridgeModule());

function library(currentFolderId: string | null = null) {
  setMirror("asset-storage", {
    characters: [
      { id: "c1", storyId: "s1", name: "林舟", type: "protagonist", audioFilename: "lin.mp3" },
      { id: "c2", storyId: "s1", name: "苏晴", type: "supporting" },
      { id: "c3", storyId: "s1", name: "童年林舟", folderId: "f2" },
      { id: "c4", storyId: "other", name: "别处" },
    ],
    scenes: [{ id: "sc1", storyId: "s1", name: "雨夜", type: "outdoor" }],
    folders: [
      { id: "f1", storyId: "s1", name: "主角", parentId: null },
      { id: "f2", storyId: "s1", name: "童年", parentId: "f1" },
    ],
    currentAssetId: null,
    currentAssetType: null,
    currentFolderId,
    tasks: [],
  });
}

beforeEach(() => {
  setMirror("story-storage", { stories: [{ id: "s1", aspectRatio: "16:9", chapters: [] }], currentStoryId: "s1" });
  library();
  answerCalls({});
});

const cardNames = () => screen.queryAllByTestId("asset-card-name").map((n) => n.textContent);

it("lists the open folder: parent row, folders, then cards with their marks", () => {
  const { rerender } = render(<AssetPanel />);
  expect(screen.queryByText("返回上一级")).toBeNull();
  expect(screen.getAllByTestId("asset-folder").map((f) => f.textContent)).toEqual(["主角"]);
  expect(cardNames()).toEqual(["林舟", "苏晴"]);
  expect(screen.getAllByTestId("asset-card-type").map((t) => t.textContent)).toEqual(["Protagonist", "Supporting"]);
  expect(screen.getAllByTestId("voice-mark")).toHaveLength(1);
  expect(screen.getByTitle("根目录")).toHaveProperty("disabled", true);

  fireEvent.mouseDown(screen.getByRole("tab", { name: "场景" }));
  expect(screen.getAllByTestId("asset-card-type").map((t) => t.textContent)).toEqual(["室外"]);

  library("f2");
  rerender(<AssetPanel />);
  expect(within(screen.getByTestId("asset-breadcrumb")).getAllByRole("button").map((b) => b.textContent)).toEqual(["", "主角", "童年"]);
  expect(screen.getByText("空文件夹")).toBeTruthy();
  fireEvent.click(screen.getByText("返回上一级"));
  expect(callsOf("assets.setCurrentFolder")).toEqual([{ folderId: "f1" }]);
});

it("a click selects the asset; batch mode toggles marks and deletes the references after confirmation", async () => {
  render(<AssetPanel />);
  const cards = () => screen.getAllByTestId("asset-card");
  await act(async () => fireEvent.click(cards()[1]));
  expect(call.mock.calls).toEqual([["assets.selectAsset", { assetId: "c2", type: "character" }]]);

  fireEvent.click(screen.getByRole("button", { name: "批量管理" }));
  fireEvent.click(cards()[0]);
  fireEvent.click(cards()[1]);
  fireEvent.click(cards()[1]);
  fireEvent.click(cards()[1]);
  expect(screen.getByTestId("asset-batch-count").textContent).toBe("已选择 2 项");
  expect(callsOf("assets.selectAsset")).toHaveLength(1);

  fireEvent.click(screen.getByRole("button", { name: "删除选中" }));
  const dialog = screen.getByRole("dialog", { name: "确认删除" });
  expect(dialog.textContent).toContain("确定要删除选中的 2 项资源吗？此操作无法撤销。");
  await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "确认删除" })));
  expect(callsOf("assets.deleteAssets")).toEqual([
    {
      assets: [
        { assetId: "c1", type: "character" },
        { assetId: "c2", type: "character" },
      ],
    },
  ]);
  expect(screen.queryByTestId("asset-batch-count")).toBeNull();
});

it.each([
  { what: "folder", open: () => fireEvent.click(screen.getByTitle("删除文件夹")), text: "删除文件夹将同时删除其中包含的所有内容，且无法恢复。", method: "assets.deleteFolder", params: { folderId: "f1" } },
  { what: "asset", open: () => fireEvent.click(screen.getAllByTitle("删除")[0]), text: "确定要删除此项吗？此操作无法撤销。", method: "assets.deleteCharacter", params: { characterId: "c1" } },
])("deleting a $what asks first", async ({ open, text, method, params }) => {
  render(<AssetPanel />);
  open();
  const dialog = screen.getByRole("dialog", { name: "确认删除" });
  expect(dialog.textContent).toContain(text);
  await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "确认删除" })));
  expect(callsOf(method)).toEqual([params]);
  expect(callsOf("assets.selectAsset")).toEqual([]);
});

it("creates a folder in the open folder; a blank name creates nothing", async () => {
  library("f1");
  render(<AssetPanel />);
  fireEvent.click(screen.getByTitle("新建文件夹"));
  const input = screen.getByPlaceholderText("输入名称...");
  fireEvent.change(input, { target: { value: "   " } });
  fireEvent.keyDown(input, { key: "Enter" });
  expect(callsOf("assets.createFolder")).toEqual([]);
  fireEvent.change(input, { target: { value: " 配角 " } });
  await act(async () => fireEvent.keyDown(input, { key: "Enter" }));
  expect(callsOf("assets.createFolder")).toEqual([{ name: "配角", storyId: "s1", parentId: "f1" }]);
});
