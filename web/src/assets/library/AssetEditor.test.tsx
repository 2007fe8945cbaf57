import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { answerCalls, call, callsOf, setMirror } from "../../test/fakeBridge";
import { useNoticeStore } from "../../ui/notices/noticeStore";
import { AssetEditor, pickedSceneImage } from "./AssetEditor";

// The asset store as the core last sent it, for the writes made after the editor closed.
const stored = vi.hoisted(() => ({ assets: undefined as unknown }));
vi.mock("../../bridge", async () => ({
  ...(await import("../../test/fakeBridge")).fakeBridgeModule(),
  getMirror: () => ({ getState: () => ({ state: stored.assets }) }),
}));

const PARAMS = { seed: 7, steps: 20, denoise: 0.75, width: 720, height: 1280 };
const lin = {
  id: "c1",
  storyId: "s1",
  name: "林舟",
  type: "protagonist",
  prompt: "",
  imageUrl: "http://asset.localhost/%2Fp%2Ffront.png",
  images: { front: "http://asset.localhost/%2Fp%2Ffront.png", side: "", back: "" },
  generationParams: PARAMS,
};

function assets(character: object, tasks: object[] = []) {
  stored.assets = {
    characters: [character],
    scenes: [],
    folders: [],
    currentAssetId: "c1",
    currentAssetType: "character",
    currentFolderId: null,
    tasks,
  };
  setMirror("asset-storage", {
    characters: [character],
    scenes: [],
    folders: [],
    currentAssetId: "c1",
    currentAssetType: "character",
    currentFolderId: null,
    tasks,
  });
}

beforeEach(() => {
  useNoticeStore.setState({ current: null });
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "debug").mockImplementation(() => {});
  setMirror("story-storage", { stories: [{ id: "s1", aspectRatio: "9:16", chapters: [] }], currentStoryId: "s1" });
  setMirror("settings-storage", { apiConfigs: [{ id: "cfg", name: "本地", provider: "comfyui" }], defaultComfyUiImageConfigId: "cfg" });
  assets(lin);
  answerCalls({ "assets.generateAllViews": { taskId: "t1" }, "assets.generateView": { taskId: "t1" } });
});

afterEach(() => vi.useRealTimers());

/** The calls of actions, without the log lines the editor sends. */
const actions = () => call.mock.calls.filter(([m]) => m !== "app.log");

it("auto-saves a rename as the name alone, so a view the core stored meanwhile survives", async () => {
  vi.useFakeTimers();
  const { rerender } = render(<AssetEditor />);
  fireEvent.change(screen.getByLabelText("名称"), { target: { value: "林舟舟" } });
  // The core stores a generated side view while the name is being typed.
  assets({ ...lin, images: { ...lin.images, side: "http://asset.localhost/%2Fp%2Fside.png" }, generationParams: { ...PARAMS, seed: 99 } });
  rerender(<AssetEditor />);
  expect(callsOf("assets.updateCharacter")).toEqual([]);
  await act(async () => vi.advanceTimersByTime(1000));
  expect(callsOf("assets.updateCharacter")).toEqual([{ characterId: "c1", changes: { name: "林舟舟" } }]);

  // A changed setting goes with the settings as now stored: the seed the core wrote stays.
  fireEvent.change(screen.getByLabelText("迭代步数 (Steps)"), { target: { value: "30" } });
  await act(async () => fireEvent.pointerLeave(screen.getByTestId("asset-editor")));
  expect(callsOf("assets.updateCharacter")[1]).toEqual({
    characterId: "c1",
    changes: { generationParams: { ...PARAMS, seed: 99, steps: 30 } },
  });
});

it.each([
  { button: "一键生成三视图", method: "assets.generateAllViews", params: { characterId: "c1", configId: "cfg" } },
  { button: "生成单张 (正面)", method: "assets.generateView", params: { characterId: "c1", view: "front", configId: "cfg" } },
])("$button writes the typed prompt first, then starts the job with the choices", async ({ button, method, params }) => {
  render(<AssetEditor />);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: button })));
  expect(useNoticeStore.getState().current).toMatchObject({ title: "请输入提示词", text: "提示词不能为空" });
  expect(actions()).toEqual([]);

  fireEvent.change(screen.getByLabelText("生成提示词 (Prompt)"), { target: { value: "少年侠客" } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: button })));
  expect(actions()).toEqual([
    ["assets.updateCharacter", { characterId: "c1", changes: { prompt: "少年侠客" } }],
    [method, params],
  ]);
});

it("shows a running view job of this asset from the task list and cancels it", async () => {
  assets({ ...lin, prompt: "p" }, [{ id: "t9", assetId: "c1", kind: "view", status: "processing", startTime: 1, currentStep: "正在生成正面视图..." }]);
  render(<AssetEditor />);
  expect(screen.getByTestId("generation-overlay").textContent).toContain("请耐心等待，生成过程中请勿关闭窗口或切换页面");
  expect(screen.getByText("生成中...")).toBeTruthy();
  expect(screen.queryByRole("button", { name: "一键生成三视图" })).toBeNull();
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "取消生成" })));
  expect(callsOf("assets.cancelTask")).toEqual([{ taskId: "t9" }]);
  expect(useNoticeStore.getState().current).toMatchObject({ title: "已取消", text: "正在取消生成任务..." });
});

it.each([
  { why: "the upload fails", project: "s1", fetchOk: false, notice: { title: "上传失败" } },
  { why: "no project is open", project: null, fetchOk: true, notice: { title: "无法上传", text: "请先选择一个项目" } },
])("stores nothing when $why", async ({ project, fetchOk, notice }) => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  setMirror("story-storage", { stories: [{ id: "s1", aspectRatio: "9:16", chapters: [] }], currentStoryId: project });
  const fetchMock = vi.fn(async () => new Response("磁盘已满", { status: fetchOk ? 200 : 500 }));
  vi.stubGlobal("fetch", fetchMock);
  render(<AssetEditor />);
  const file = new File(["x"], "face.png", { type: "image/png" });
  await act(async () => fireEvent.change(screen.getByTestId("editor-image-input"), { target: { files: [file] } }));
  await act(async () => fireEvent.pointerLeave(screen.getByTestId("asset-editor")));
  expect(useNoticeStore.getState().current).toMatchObject(notice);
  expect(callsOf("assets.updateCharacter")).toEqual([]);
  vi.unstubAllGlobals();
});

it("turns to the hint when nothing is selected", () => {
  setMirror("asset-storage", { characters: [], scenes: [], folders: [], currentAssetId: null, currentAssetType: null, currentFolderId: null, tasks: [] });
  render(<AssetEditor />);
  expect(screen.getByText("选择一个资源查看详情")).toBeTruthy();
});

it.each([
  { kind: "resource", id: "r1", frame: undefined, url: "res.png" },
  { kind: "asset", id: "sc1", frame: undefined, url: "scene.png" },
  { kind: "shot", id: "sh1", frame: "end", url: "end.png" },
  { kind: "shot", id: "sh1", frame: "start", url: "start.png" },
  { kind: "shot", id: "sh2", frame: "end", url: "main.png" },
  { kind: "shot", id: "sh3", frame: "start", url: "clip.mp4" },
] as const)("the scene chooser's $kind $id ($frame) gives $url", ({ kind, id, frame, url }) => {
  const sources = {
    resources: [{ id: "r1", url: "res.png" }],
    scenes: [{ id: "sc1", storyId: "s1", name: "雨夜", imageUrl: "scene.png" }],
    shots: [
      { id: "sh1", startFrameImageUrl: "start.png", endFrameImageUrl: "end.png", imageUrl: "main1.png" },
      { id: "sh2", imageUrl: "main.png" },
      { id: "sh3", videoUrl: "clip.mp4" },
    ] as never[],
  };
  expect(pickedSceneImage(id, kind, frame, sources)).toBe(url);
});

it("hands AI 重绘 the picture, and its result becomes that view, also after the editor closed", async () => {
  const onRegenerate = vi.fn();
  const { unmount } = render(<AssetEditor onRegenerate={onRegenerate} />);
  fireEvent.click(screen.getByTitle("图片操作"));
  fireEvent.click(screen.getByRole("menuitem", { name: "AI 重绘" }));
  expect(onRegenerate).toHaveBeenCalledWith("front", expect.objectContaining({ kind: "character", imageUrl: lin.images.front }));
  const { accept } = onRegenerate.mock.calls[0][1];

  await act(async () => expect(await accept("new-front.png")).toBe(true));
  expect(callsOf("assets.updateCharacter")).toEqual([
    { characterId: "c1", changes: { images: { front: "new-front.png", side: "", back: "" }, imageUrl: "new-front.png" } },
  ]);

  // Closed, with a side view stored meanwhile: the result joins the views as now stored.
  unmount();
  assets({ ...lin, images: { ...lin.images, side: "side.png" } });
  await act(async () => expect(await accept("newer-front.png")).toBe(true));
  expect(callsOf("assets.updateCharacter")[1]).toEqual({
    characterId: "c1",
    changes: { images: { front: "newer-front.png", side: "side.png", back: "" }, imageUrl: "newer-front.png" },
  });
});
