import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, call, callsOf, setMirror } from "../test/fakeBridge";
import { useNoticeStore } from "../ui/notices/noticeStore";
import type { FrameOptions } from "./framesApi";
import { ShotEditor } from "./ShotEditor";
import type { Shot } from "./storyboardMirror";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

const OPTIONS: FrameOptions = {
  endpoints: [
    { id: "cfg-1", name: "本地 ComfyUI" },
    { id: "cfg-2", name: "云端 ComfyUI" },
  ],
  defaultConfigId: "cfg-1",
  workflows: [{ id: "standard-qwen-2509", name: "标准工作流", mode: "storyboard_first", description: "内置标准工作流 (Qwen Image Edit)" }],
  defaultWorkflowId: "standard-qwen-2509",
  takenOver: { start: null, end: null },
};

const baseShot = (extra: Partial<Shot> = {}): Shot => ({
  id: "shot-1",
  chapterId: "c1",
  sequence: 3,
  description: "雨夜门口",
  characterIds: [],
  videoStatus: "pending",
  ...extra,
});

function storyboard(shots: Shot[], selectedShotId: string | null = "shot-1") {
  setMirror("storyboard-storage", {
    shots: { c1: shots },
    suggestions: {},
    isGenerating: false,
    generationProgress: 0,
    selectedShotId,
    scriptStatus: { configured: false, takenOver: null },
  });
}

function tasks(list: object[]) {
  setMirror("asset-storage", {
    characters: [
      { id: "ch-1", storyId: "s1", name: "林舟", imageUrl: "" },
      { id: "ch-2", storyId: "s1", name: "苏晴", imageUrl: "" },
    ],
    scenes: [{ id: "sc-1", storyId: "s1", name: "雨夜小屋" }],
    folders: [],
    currentAssetId: null,
    currentAssetType: null,
    currentFolderId: null,
    tasks: list,
  });
}

const frameTask = (kind: string, status = "processing", extra: object = {}) => ({
  id: `task-${kind}`,
  assetId: "shot-1",
  type: "storyboard",
  kind,
  status,
  startTime: Date.now(),
  ...extra,
});

let options: FrameOptions = OPTIONS;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  options = OPTIONS;
  setMirror("story-storage", { stories: [{ id: "s1", title: "P", aspectRatio: "9:16", chapters: [] }], currentStoryId: "s1", currentChapterId: "c1" });
  setMirror("settings-storage", { apiConfigs: [] });
  setMirror("resource-storage", { resources: [] });
  storyboard([baseShot()]);
  tasks([]);
  answerCalls({ "frames.options": () => options, "frames.generate": { taskId: "t-new" } });
  useNoticeStore.setState({ current: null });
});

// The tabs choose on the press, as Radix tabs do.
const openEndTab = () => fireEvent.mouseDown(screen.getByRole("tab", { name: "尾帧" }));

const notice = () => useNoticeStore.getState().current;

it("says to select a shot while none is selected, or the selected one is gone", () => {
  storyboard([baseShot()], null);
  const { rerender } = render(<ShotEditor />);
  expect(screen.getByText("选择一个分镜以查看详情")).toBeTruthy();
  storyboard([baseShot()], "deleted");
  rerender(<ShotEditor />);
  expect(screen.getByText("选择一个分镜以查看详情")).toBeTruthy();
});

it("shows a frame as running from the task list alone: its own kind only, and cancelling goes through the task list", async () => {
  // A reverse-prompt task of the same shot and another shot's frame are not this frame's.
  tasks([frameTask("reversePrompt"), frameTask("startFrame", "processing", { assetId: "shot-2" }), frameTask("endFrame", "pending")]);
  const { rerender } = render(<ShotEditor />);
  await screen.findByText("生成首帧画面");
  expect(screen.queryByText(/生成中/)).toBeNull();

  openEndTab();
  expect(await screen.findByText("生成中 (本地 ComfyUI)...")).toBeTruthy();
  fireEvent.click(screen.getByTitle("取消生成"));
  await waitFor(() => expect(callsOf("assets.cancelTask")).toEqual([{ taskId: "task-endFrame" }]));
  expect(notice()).toMatchObject({ title: "已停止等待", text: "生成状态已重置" });

  // The core ends the task: the button comes back.
  tasks([frameTask("endFrame", "error", { error: "已取消" })]);
  rerender(<ShotEditor />);
  expect(screen.getByText("生成尾帧画面")).toBeTruthy();
});

it("writes the typed prompt before it starts the job, and starts it with the editor's choices", async () => {
  storyboard([baseShot({ startFramePrompt: "门口，林舟", seed: 42, steps: 20 })]);
  const { rerender } = render(<ShotEditor />);
  await screen.findByText("标准工作流");
  const prompt = screen.getByLabelText("画面描述 & 提示词 (首帧)") as HTMLTextAreaElement;
  expect(prompt.value).toBe("门口，林舟");
  fireEvent.change(prompt, { target: { value: "门口，林舟，雨夜" } });
  fireEvent.change(screen.getByLabelText("图片生成接口"), { target: { value: "cfg-2" } });
  fireEvent.click(screen.getByText("生成首帧画面"));

  await waitFor(() => expect(callsOf("frames.generate")).toHaveLength(1));
  const order = call.mock.calls.map(([m]) => m).filter((m) => m !== "frames.options" && m !== "video.options");
  expect(order).toEqual(["storyboard.updateShot", "frames.generate"]);
  expect(callsOf("storyboard.updateShot")[0]).toEqual({ chapterId: "c1", shotId: "shot-1", changes: { startFramePrompt: "门口，林舟，雨夜" } });
  expect(callsOf("frames.generate")[0]).toEqual({
    chapterId: "c1",
    shotId: "shot-1",
    frame: "start",
    prompt: "门口，林舟，雨夜",
    seed: 42,
    steps: 20,
    denoise: 1,
    configId: "cfg-2",
    workflowId: "standard-qwen-2509",
    ignoreStartFrame: false,
  });
  // The task list tells from here on: the button shows the running task with the chosen endpoint.
  tasks([frameTask("startFrame")]);
  rerender(<ShotEditor />);
  expect(screen.getByText("生成中 (云端 ComfyUI)...")).toBeTruthy();
});

it("a refused start says why and gives the button back", async () => {
  answerCalls({ "frames.options": () => options, "frames.generate": new Error('请在设置中配置并指定"ComfyUI 生图 (通用)"接口') });
  render(<ShotEditor />);
  fireEvent.click(await screen.findByText("生成首帧画面"));
  await waitFor(() => expect(notice()).toMatchObject({ title: "生成失败", text: '请在设置中配置并指定"ComfyUI 生图 (通用)"接口' }));
  expect(screen.getByText("生成首帧画面")).toBeTruthy();
});

it("the end frame follows the first frame's characters until one is picked for it, and can follow again", async () => {
  storyboard([baseShot({ characterIds: ["ch-1"] })]);
  const { rerender } = render(<ShotEditor />);
  openEndTab();
  const button = await screen.findByTestId("character-button-end");
  expect(button.textContent).toBe("林舟");
  expect(screen.queryByTitle("重置为跟随首帧")).toBeNull();
  expect(screen.getByTestId("scene-button-end").textContent).toBe("与首帧相同 (默认)");

  fireEvent.click(button);
  const picker = await screen.findByTestId("asset-picker");
  fireEvent.click(within(picker).getByText("苏晴"));
  await waitFor(() =>
    expect(callsOf("storyboard.updateShot")).toEqual([{ chapterId: "c1", shotId: "shot-1", changes: { endCharacterIds: ["ch-1", "ch-2"] } }]),
  );

  storyboard([baseShot({ characterIds: ["ch-1"], endCharacterIds: ["ch-2"] })]);
  rerender(<ShotEditor />);
  fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
  fireEvent.click(await screen.findByTitle("重置为跟随首帧"));
  await waitFor(() => expect(callsOf("storyboard.updateShot").at(-1)).toMatchObject({ changes: { endCharacterIds: null } }));
});

it("history: a click restores an entry, clearing asks first with its own texts", async () => {
  storyboard([baseShot({ startFrameImageUrl: "http://asset.localhost/%2Fp%2Fnew.png", startFrameImageHistory: ["http://asset.localhost/%2Fp%2Fold.png"] })]);
  answerCalls({ "frames.options": () => options, "frames.restoreHistory": { imageUrl: "x" }, "frames.clearHistory": {} });
  render(<ShotEditor />);
  fireEvent.click(await screen.findByTitle("点击恢复此版本"));
  await waitFor(() =>
    expect(callsOf("frames.restoreHistory")).toEqual([{ chapterId: "c1", shotId: "shot-1", frame: "start", url: "http://asset.localhost/%2Fp%2Fold.png" }]),
  );

  fireEvent.click(screen.getByTitle("清空历史记录"));
  const dialog = await screen.findByRole("dialog");
  expect(within(dialog).getByText("确认清空历史记录？")).toBeTruthy();
  expect(within(dialog).getByText("确定要清空所有历史图片记录吗？此操作无法撤销。")).toBeTruthy();
  fireEvent.click(within(dialog).getByText("确认清空"));
  await waitFor(() => expect(callsOf("frames.clearHistory")).toEqual([{ chapterId: "c1", shotId: "shot-1", frame: "start" }]));
});

it("the picture stands in the project's shape and downloads under the shot's number", async () => {
  storyboard([baseShot({ startFrameImageUrl: "http://asset.localhost/%2Fp%2Fa.png" })]);
  render(<ShotEditor />);
  const box = await screen.findByTestId("frame-picture-start");
  expect(box.style.aspectRatio).toBe("9 / 16");
  const link = within(box).getByTitle("下载图片");
  expect(link.getAttribute("download")).toBe("shot-3-start.png");
  expect(link.getAttribute("href")).toBe("/media/%2Fp%2Fa.png");
});

it("offers the core's workflows, or says to install one; an API takeover shows its path", async () => {
  options = { ...OPTIONS, workflows: [], takenOver: { start: { workflowPath: "图像/首帧" }, end: null } };
  render(<ShotEditor />);
  await screen.findByText("请先前往插件市场安装");
  expect(screen.getByText("暂无可用工作流")).toBeTruthy();
  expect(screen.getByTestId("frame-taken-over").textContent).toContain("接口: 图像/首帧");
  expect(screen.getByText("API 接管模式")).toBeTruthy();
});

it("the switch to ignore the first frame shows on the end tab only when there is a first frame, and is sent", async () => {
  storyboard([baseShot({ imageUrl: "http://asset.localhost/%2Fp%2Fa.png" })]);
  render(<ShotEditor />);
  await screen.findByText("标准工作流");
  expect(screen.queryByText("忽略首帧，强制使用原始场景/参考图生成")).toBeNull();
  openEndTab();
  fireEvent.click(await screen.findByText("忽略首帧，强制使用原始场景/参考图生成"));
  fireEvent.click(screen.getByText("生成尾帧画面"));
  await waitFor(() => expect(callsOf("frames.generate")[0]).toMatchObject({ frame: "end", ignoreStartFrame: true, prompt: "雨夜门口" }));
});

it("seed, steps and denoise load from the shot and are written to it", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  try {
    render(<ShotEditor />);
    const seed = screen.getByLabelText("随机种子") as HTMLInputElement;
    expect(seed.value).toBe("-1");
    expect(screen.getByText("迭代步数: 10")).toBeTruthy();
    expect(screen.getByText("重绘幅度 (Denoise): 1")).toBeTruthy();
    fireEvent.change(seed, { target: { value: "123" } });
    fireEvent.change(screen.getByLabelText(/迭代步数/), { target: { value: "30" } });
    expect(callsOf("storyboard.updateShot")).toEqual([]);
    await act(async () => {
      vi.advanceTimersByTime(1100);
    });
    expect(callsOf("storyboard.updateShot")).toEqual([{ chapterId: "c1", shotId: "shot-1", changes: { seed: 123, steps: 30 } }]);
  } finally {
    vi.useRealTimers();
  }
});
