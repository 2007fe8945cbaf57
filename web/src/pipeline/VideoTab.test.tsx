import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, call, callsOf, setMirror } from "../test/fakeBridge";
import { useNoticeStore } from "../ui/notices/noticeStore";
import { ShotEditor } from "./ShotEditor";
import type { Shot } from "./storyboardMirror";
import type { VideoOptions } from "./videoApi";
import { durationInput, parseDuration } from "./VideoTab";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

const OPTIONS: VideoOptions = {
  endpoints: [
    { id: "cfg-comfy", name: "本地 ComfyUI", provider: "comfyui" },
    { id: "cfg-relay", name: "云雾视频", provider: "yunwu" },
  ],
  videoConfigId: "cfg-comfy",
  editorWorkflows: [
    { id: "wf-a", name: "视频工作流 A" },
    { id: "wf-b", name: "视频工作流 B" },
  ],
  headerWorkflows: [],
  videoWorkflowId: "wf-a",
  defaultNegativePrompt: "色调艳丽，过曝",
  takenOver: { video: null, reversePrompt: null },
};

const FRAME = "http://asset.localhost/%2Fp%2Fstart.png";
const CLIP_NEW = "http://asset.localhost/%2Fp%2Fnew.mp4";
const CLIP_OLD = "http://asset.localhost/%2Fp%2Fold.mp4";

const baseShot = (extra: Partial<Shot> = {}): Shot => ({
  id: "shot-1",
  chapterId: "c1",
  sequence: 3,
  description: "雨夜门口",
  startFramePrompt: "林舟推门",
  characterIds: [],
  videoStatus: "pending",
  startFrameImageUrl: FRAME,
  ...extra,
});

function storyboard(shot: Shot, videoWorkflowId = "wf-a") {
  setMirror("storyboard-storage", {
    shots: { c1: [shot] },
    suggestions: {},
    isGenerating: false,
    generationProgress: 0,
    selectedShotId: "shot-1",
    videoWorkflowId,
    scriptStatus: { configured: false, takenOver: null },
  });
}

function tasks(list: object[]) {
  setMirror("asset-storage", { characters: [], scenes: [], folders: [], tasks: list });
}

const task = (kind: string, extra: object = {}) => ({
  id: `task-${kind}`,
  assetId: "shot-1",
  kind,
  status: "processing",
  startTime: Date.now(),
  ...extra,
});

let options: VideoOptions = OPTIONS;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  options = OPTIONS;
  setMirror("story-storage", { stories: [{ id: "s1", title: "P", aspectRatio: "16:9", chapters: [] }], currentStoryId: "s1", currentChapterId: "c1" });
  setMirror("settings-storage", { apiConfigs: [] });
  setMirror("resource-storage", { resources: [] });
  storyboard(baseShot());
  tasks([]);
  answerCalls({
    "frames.options": null,
    "video.options": () => options,
    "video.frameCount": (p: object) => ({ count: Math.round(((p as { seconds: number }).seconds * 25) / 8) * 8 + 1, fps: 25 }),
    "video.generate": { taskId: "t-new" },
  });
  useNoticeStore.setState({ current: null });
});

const notice = () => useNoticeStore.getState().current;

async function openVideoTab() {
  const view = render(<ShotEditor />);
  fireEvent.mouseDown(screen.getByRole("tab", { name: "视频" }));
  await screen.findByTestId("video-tab");
  // The endpoint list arrives with the options.
  await screen.findAllByText("本地 ComfyUI");
  return view;
}

const playerArea = () => screen.getByTestId("video-player-area");

it.each([
  {
    name: "generating: the task's progress, and the stop goes to the core",
    shot: baseShot({ videoStatus: "generating", currentTaskId: "task-video" }),
    running: [task("video", { progress: 42 })],
    state: "generating",
    texts: ["视频生成中... (本地 ComfyUI) 42%", "取消生成"],
  },
  {
    name: "failed: the error and 重试",
    shot: baseShot({ videoStatus: "failed", videoError: "ComfyUI Execution Error: boom", videoUrl: CLIP_OLD }),
    running: [],
    state: "failed",
    texts: ["生成失败", "ComfyUI Execution Error: boom", "重试"],
  },
  {
    name: "completed: the player",
    shot: baseShot({ videoStatus: "completed", videoUrl: CLIP_NEW, videoHistory: [CLIP_NEW] }),
    running: [],
    state: "clip",
    texts: [],
  },
  { name: "nothing yet", shot: baseShot(), running: [], state: "empty", texts: ["暂无视频"] },
])("player area — $name", async ({ shot, running, state, texts }) => {
  storyboard(shot);
  tasks(running);
  await openVideoTab();
  expect(playerArea().dataset.state).toBe(state);
  for (const t of texts) expect(within(playerArea()).getByText(t)).toBeTruthy();
  if (state === "clip") {
    const video = within(playerArea()).getByTestId("video-player") as HTMLVideoElement;
    expect(video.getAttribute("src")).toBe("/media/%2Fp%2Fnew.mp4");
    expect(video.controls).toBe(true);
    const download = within(playerArea()).getByTitle("下载视频");
    expect(download.getAttribute("href")).toBe("/media/%2Fp%2Fnew.mp4");
    expect(download.getAttribute("download")).toBe("shot-3-video.mp4");
  }
  if (state === "generating") {
    expect(screen.getByText("生成中 (本地 ComfyUI)...")).toBeTruthy();
    expect(screen.queryByTestId("video-generate")).toBeNull();
    fireEvent.click(within(playerArea()).getByText("取消生成"));
    await waitFor(() => expect(callsOf("video.cancel")).toEqual([{ chapterId: "c1", shotId: "shot-1" }]));
  }
  if (state === "failed") {
    expect(screen.getByText("生成失败，请重试")).toBeTruthy();
    fireEvent.click(screen.getByText("重试"));
    await waitFor(() => expect(callsOf("video.retry")).toEqual([{ chapterId: "c1", shotId: "shot-1" }]));
  }
});

it("history: newest first, numbered from the oldest; a click restores that clip", async () => {
  storyboard(baseShot({ videoStatus: "completed", videoUrl: CLIP_NEW, videoHistory: [CLIP_NEW, CLIP_OLD] }));
  answerCalls({ "video.options": () => options, "video.restoreHistory": { videoUrl: CLIP_OLD } });
  await openVideoTab();
  fireEvent.click(within(playerArea()).getByTitle("视频生成历史"));
  const dialog = await screen.findByRole("dialog");
  expect(within(dialog).getByText("点击历史记录可恢复到当前分镜。")).toBeTruthy();
  const entries = within(dialog).getAllByTestId("video-history-entry");
  expect(entries.map((e) => e.getAttribute("aria-label"))).toEqual(["恢复使用 #2", "恢复使用 #1"]);
  expect(entries[0].getAttribute("aria-current")).toBe("true");
  fireEvent.click(entries[1]);
  await waitFor(() => expect(callsOf("video.restoreHistory")).toEqual([{ chapterId: "c1", shotId: "shot-1", url: CLIP_OLD }]));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
});

it("without a clip the history stays reachable", async () => {
  storyboard(baseShot({ videoHistory: [CLIP_OLD] }));
  await openVideoTab();
  expect(within(playerArea()).getByText("暂无视频")).toBeTruthy();
  expect(within(playerArea()).getByTitle("视频生成历史")).toBeTruthy();
});

it("generates with what the editor shows: the typed prompt is written first, the default negative prompt and the left duration are sent", async () => {
  await openVideoTab();
  const prompt = screen.getByLabelText("视频提示词 (基础/备用)") as HTMLTextAreaElement;
  expect(prompt.value).toBe("雨夜门口 林舟推门");
  expect((screen.getByLabelText("负面提示词") as HTMLTextAreaElement).value).toBe("色调艳丽，过曝");
  fireEvent.change(prompt, { target: { value: "林舟缓缓推门" } });
  const duration = screen.getByLabelText("视频时长 (秒)") as HTMLInputElement;
  expect(duration.value).toBe("5");
  fireEvent.change(duration, { target: { value: "3.5" } });
  fireEvent.change(screen.getByLabelText("视频生成接口"), { target: { value: "cfg-relay" } });
  fireEvent.click(screen.getByTestId("video-generate"));

  await waitFor(() => expect(callsOf("video.generate")).toHaveLength(1));
  const order = call.mock.calls.map(([m]) => m).filter((m) => m === "storyboard.updateShot" || m === "video.generate");
  expect(order.at(-1)).toBe("video.generate");
  expect(callsOf("storyboard.updateShot")).toContainEqual({ chapterId: "c1", shotId: "shot-1", changes: { videoPrompt: "林舟缓缓推门" } });
  expect(callsOf("storyboard.updateShot")).toContainEqual({ chapterId: "c1", shotId: "shot-1", changes: { duration: 3.5 } });
  expect(callsOf("video.generate")[0]).toEqual({
    chapterId: "c1",
    shotId: "shot-1",
    configId: "cfg-relay",
    prompt: "林舟缓缓推门",
    negativePrompt: "色调艳丽，过曝",
    duration: 3.5,
  });
});

it.each([
  { name: "without a first frame", shot: baseShot({ startFrameImageUrl: undefined }), videoConfigId: "cfg-comfy", tip: "请先生成首帧图片" },
  { name: "without an endpoint", shot: baseShot(), videoConfigId: null, tip: "请选择视频生成配置" },
  { name: "ready", shot: baseShot(), videoConfigId: "cfg-comfy", tip: "生成视频" },
])("the generate button's tooltip — $name", async ({ shot, videoConfigId, tip }) => {
  storyboard(shot);
  options = { ...OPTIONS, videoConfigId };
  render(<ShotEditor />);
  fireEvent.mouseDown(screen.getByRole("tab", { name: "视频" }));
  await screen.findByLabelText("视频生成接口");
  await waitFor(() => expect(call.mock.calls.some(([m]) => m === "video.options")).toBe(true));
  const button = (await screen.findByTestId("video-generate")) as HTMLButtonElement;
  await waitFor(() => expect(button.parentElement?.getAttribute("title")).toBe(tip));
  expect(button.disabled).toBe(tip !== "生成视频");
});

it("an API workflow taking over: its badges, no endpoint needed to start, and the workflow named while it runs", async () => {
  options = {
    ...OPTIONS,
    videoConfigId: null,
    takenOver: { video: { workflowPath: "视频 / 图生视频" }, reversePrompt: { workflowPath: null } },
  };
  render(<ShotEditor />);
  fireEvent.mouseDown(screen.getByRole("tab", { name: "视频" }));
  const badge = await screen.findByTestId("video-taken-over");
  expect(badge.textContent).toBe("API 接管模式接口: 视频 / 图生视频");
  // A mapping whose workflow is gone still takes over.
  expect(screen.getByTestId("reverse-prompt-taken-over").textContent).toBe("API 接管模式接口: 未知");
  const button = screen.getByTestId("video-generate") as HTMLButtonElement;
  expect(button.disabled).toBe(false);
  expect(button.parentElement?.getAttribute("title")).toBe("生成视频");
  fireEvent.click(button);
  await waitFor(() => expect(callsOf("video.generate")).toHaveLength(1));
  expect(callsOf("video.generate")[0]).toMatchObject({ chapterId: "c1", shotId: "shot-1", configId: null });
});

it.each([
  { path: "视频 / 图生视频", shown: "视频 / 图生视频" },
  { path: null, shown: "API" },
])("a taken-over job in progress names the workflow ($shown), and no ComfyUI workflow list shows", async ({ path, shown }) => {
  options = { ...OPTIONS, takenOver: { video: { workflowPath: path }, reversePrompt: null } };
  storyboard(baseShot({ videoStatus: "generating", currentTaskId: "task-video" }));
  tasks([task("video", { progress: 7 })]);
  await openVideoTab();
  expect(within(playerArea()).getByText(`视频生成中... (${shown}) 7%`)).toBeTruthy();
  expect(screen.getByText(`生成中 (${shown})...`)).toBeTruthy();
  expect(screen.queryByLabelText("工作流")).toBeNull();
  expect(screen.queryByTestId("reverse-prompt-taken-over")).toBeNull();
});

it("a refused start says why and gives the button back", async () => {
  answerCalls({ "video.options": () => options, "video.generate": new Error('请在设置中配置并指定"视频生成接口"') });
  await openVideoTab();
  fireEvent.click(screen.getByTestId("video-generate"));
  await waitFor(() => expect(notice()).toMatchObject({ title: "视频生成失败", text: '分镜 #3: 请在设置中配置并指定"视频生成接口"' }));
  expect(screen.getByTestId("video-generate")).toBeTruthy();
});

it("the reverse prompt: analysis with the editor's prompt, its running state and cancel, and applying it over the video prompt", async () => {
  storyboard(baseShot({ videoPrompt: "推门" }));
  answerCalls({ "video.options": () => options, "video.analyzeFrames": { taskId: "task-reversePrompt" } });
  const { rerender } = await openVideoTab();
  expect(screen.getByText("* 将使用首帧图片进行反推。")).toBeTruthy();
  expect(screen.queryByText("应用到上方视频提示词 (覆盖)")).toBeNull();
  fireEvent.click(screen.getByText("反推提示词"));
  await waitFor(() => expect(callsOf("video.analyzeFrames")).toEqual([{ chapterId: "c1", shotId: "shot-1", videoPrompt: "推门" }]));

  tasks([task("reversePrompt")]);
  rerender(<ShotEditor />);
  expect(await screen.findByText("反推中...")).toBeTruthy();
  expect((screen.getByLabelText("视频提示词 (基础/备用)") as HTMLTextAreaElement).disabled).toBe(true);
  fireEvent.click(screen.getByText("取消"));
  await waitFor(() => expect(callsOf("assets.cancelTask")).toEqual([{ taskId: "task-reversePrompt" }]));
  expect(notice()).toMatchObject({ title: "已停止", text: "反推任务已取消" });

  // The analysis wrote its answer into the shot.
  tasks([]);
  storyboard(baseShot({ videoPrompt: "推门", reverseVideoPrompt: "A man slowly pushes the door open.", endFrameImageUrl: FRAME }));
  rerender(<ShotEditor />);
  expect((screen.getByLabelText("反推提示词 (优先使用)") as HTMLTextAreaElement).value).toBe("A man slowly pushes the door open.");
  expect(screen.getByText("* 将使用首帧和尾帧进行联合反推。")).toBeTruthy();
  fireEvent.click(screen.getByText("应用到上方视频提示词 (覆盖)"));
  await waitFor(() =>
    expect(callsOf("storyboard.updateShot")).toContainEqual({ chapterId: "c1", shotId: "shot-1", changes: { videoPrompt: "A man slowly pushes the door open." } }),
  );
  expect(notice()).toMatchObject({ title: "已应用到视频提示词" });
});

it("the analysis needs a first frame", async () => {
  storyboard(baseShot({ startFrameImageUrl: undefined }));
  await openVideoTab();
  expect((screen.getByText("反推提示词").closest("button") as HTMLButtonElement).disabled).toBe(true);
  expect(screen.getByText("无首帧")).toBeTruthy();
  expect(screen.getByText("无尾帧")).toBeTruthy();
});

it("the duration takes digits and one point; leaving it writes at least 0.1 s with the core's frame count", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  try {
    await openVideoTab();
    expect(screen.getByTestId("video-frame-hint").textContent).toBe("≈ 129 帧 (LTX-2)");
    const field = screen.getByLabelText("视频时长 (秒)") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "0.0a5.1" } });
    expect(field.value).toBe("0.051");
    fireEvent.blur(field);
    expect(field.value).toBe("0.1");
    for (let i = 0; i < 2; i++)
      await act(async () => {
        vi.advanceTimersByTime(1100);
      });
    expect(callsOf("video.frameCount")).toContainEqual({ workflowId: "ltx2_first_frame", seconds: 0.1 });
    const written = callsOf("storyboard.updateShot").map((c) => (c as { changes: object }).changes);
    expect(Object.assign({}, ...written)).toEqual({ duration: 0.1, frameCount: 1 });
  } finally {
    vi.useRealTimers();
  }
});

it.each([
  ["", 0.1],
  ["abc", 0.1],
  ["0.05", 0.1],
  ["2.5", 2.5],
  ["12", 12],
])("parseDuration(%j) = %d", (text, seconds) => expect(parseDuration(text)).toBe(seconds));

it.each([
  ["1.2.3", "1.23"],
  ["4s", "4"],
  ["-3", "3"],
])("durationInput(%j) = %j", (text, kept) => expect(durationInput(text)).toBe(kept));

it("workflows: a ComfyUI endpoint offers the editor's list, choosing one for the user when the storyboard's is not in it", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  try {
    storyboard(baseShot(), "gone");
    await openVideoTab();
    expect(screen.getByLabelText("工作流")).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(250);
    });
    expect(callsOf("storyboard.setVideoWorkflowId")).toEqual([{ workflowId: "wf-a" }]);
    fireEvent.change(screen.getByLabelText("工作流"), { target: { value: "wf-b" } });
    expect(callsOf("storyboard.setVideoWorkflowId").at(-1)).toEqual({ workflowId: "wf-b" });
    // The relay has no workflows.
    fireEvent.change(screen.getByLabelText("视频生成接口"), { target: { value: "cfg-relay" } });
    expect(screen.queryByLabelText("工作流")).toBeNull();
  } finally {
    vi.useRealTimers();
  }
});

it("without workflows it says to install one", async () => {
  options = { ...OPTIONS, editorWorkflows: [] };
  await openVideoTab();
  expect(screen.getByText("请先前往插件市场安装")).toBeTruthy();
  expect(screen.getByText("暂无可用工作流")).toBeTruthy();
});

it("the video endpoint list holds only what the core offers for videos", async () => {
  await openVideoTab();
  const list = screen.getByLabelText("视频生成接口") as HTMLSelectElement;
  expect([...list.options].map((o) => o.text)).toEqual(["本地 ComfyUI", "云雾视频"]);
  expect(list.value).toBe("cfg-comfy");
});

it("inserting into the timeline needs a clip and tells where it went, or why not", async () => {
  storyboard(baseShot({ videoStatus: "completed", videoUrl: CLIP_NEW }));
  answerCalls({
    "video.options": () => options,
    "video.insertIntoTimeline": { clipId: "clip-9", clipName: "分镜 3", trackName: "视频轨道 1" },
  });
  const { rerender } = await openVideoTab();
  fireEvent.click(screen.getByText("插入到时间轴"));
  await waitFor(() => expect(notice()).toMatchObject({ title: "已添加到时间轴", text: "分镜 3 视频已追加到 视频轨道 1" }));
  expect(callsOf("video.insertIntoTimeline")).toEqual([{ chapterId: "c1", shotId: "shot-1" }]);

  answerCalls({ "video.options": () => options, "video.insertIntoTimeline": new Error("未找到视频轨道") });
  fireEvent.click(screen.getByText("插入到时间轴"));
  await waitFor(() => expect(notice()).toMatchObject({ title: "添加失败", text: "未找到视频轨道", variant: "destructive" }));

  storyboard(baseShot());
  rerender(<ShotEditor />);
  expect((screen.getByText("插入到时间轴").closest("button") as HTMLButtonElement).disabled).toBe(true);
});
