import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, call, callsOf, setMirror } from "../test/fakeBridge";
import { StoryboardScreen } from "./StoryboardScreen";
import type { Shot } from "./storyboardMirror";
import { headerWorkflowFix } from "./VideoEndpointChoices";
import type { VideoOptions } from "./videoApi";

vi.mock("../bridge", async () => ({
  ...(await import("../test/fakeBridge")).fakeBridgeModule(),
  getMirror: () => ({ getState: () => ({ state: undefined }) }),
}));

const CLIP = "http://asset.localhost/%2Fp%2Fclip.mp4";

const OPTIONS: VideoOptions = {
  endpoints: [
    { id: "cfg-comfy", name: "本地 ComfyUI", provider: "comfyui" },
    { id: "cfg-relay", name: "云雾视频", provider: "yunwu" },
  ],
  videoConfigId: "cfg-comfy",
  editorWorkflows: [],
  headerWorkflows: [{ id: "ltx2_first_frame", name: "LTX 2.0 (首帧)" }],
  videoWorkflowId: "ltx2_first_frame",
  defaultNegativePrompt: "",
  takenOver: { video: null, reversePrompt: null },
};
let options: VideoOptions = OPTIONS;

const shot = (i: number, extra: Partial<Shot> = {}): Shot => ({
  id: `shot-${i}`,
  chapterId: "c1",
  sequence: i + 1,
  description: `镜头 ${i + 1}`,
  duration: 3,
  characterIds: [],
  videoStatus: "pending",
  ...extra,
});

function storyboard(shots: Shot[], videoWorkflowId = "ltx2_first_frame") {
  setMirror("storyboard-storage", {
    shots: { c1: shots },
    suggestions: {},
    isGenerating: false,
    generationProgress: 0,
    selectedShotId: null,
    videoWorkflowId,
    scriptStatus: { configured: false, takenOver: null },
  });
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  options = OPTIONS;
  setMirror("story-storage", {
    stories: [{ id: "s1", title: "P", chapters: [{ id: "c1", title: "一", content: "", order: 0, lastUpdated: 0, children: [] }] }],
    currentStoryId: "s1",
    currentChapterId: "c1",
  });
  setMirror("asset-storage", { characters: [], scenes: [], tasks: [] });
  setMirror("settings-storage", { apiConfigs: [{ id: "cfg-relay", name: "云雾视频", provider: "yunwu", model: "sora-2" }] });
  storyboard([]);
  answerCalls({ "video.options": () => options });
});

it("a card's video box: the clip playing silently with its badge, the running job, or 未生成; a double click previews without selecting", async () => {
  storyboard([
    shot(0, { videoStatus: "completed", videoUrl: CLIP, duration: 5.3 }),
    shot(1, { videoStatus: "generating" }),
    shot(2, { videoStatus: "failed", videoError: "boom", videoUrl: CLIP }),
    shot(3),
  ]);
  render(<StoryboardScreen />);
  const boxes = screen.getAllByTestId("shot-video");
  expect(boxes.map((b) => b.dataset.state)).toEqual(["clip", "generating", "none", "none"]);

  const clip = within(boxes[0]).getByTestId("shot-video-clip") as HTMLVideoElement;
  expect(clip.getAttribute("src")).toBe("/media/%2Fp%2Fclip.mp4");
  expect(clip.muted).toBe(true);
  expect(clip.autoplay).toBe(true);
  expect(clip.loop).toBe(true);
  expect(within(boxes[0]).getByText("已生成")).toBeTruthy();
  expect(within(boxes[0]).getByText("5.3s")).toBeTruthy();
  expect(within(boxes[0]).getByText("双击预览")).toBeTruthy();
  expect(within(boxes[1]).getByText("AI 绘制中...")).toBeTruthy();
  expect(within(boxes[1]).getByText("请稍候")).toBeTruthy();
  expect(within(boxes[2]).getByText("未生成")).toBeTruthy();

  call.mockClear();
  fireEvent.doubleClick(boxes[0]);
  const preview = await screen.findByRole("dialog");
  const player = within(preview).getByTestId("video-preview-player") as HTMLVideoElement;
  expect(player.getAttribute("src")).toBe("/media/%2Fp%2Fclip.mp4");
  expect(player.autoplay).toBe(true);
  expect(player.controls).toBe(true);
  expect(callsOf("storyboard.selectShot")).toEqual([]);
});

it("deleting a shot asks first; cancelling keeps it and selects nothing", async () => {
  storyboard([shot(0), shot(1)]);
  render(<StoryboardScreen />);
  call.mockClear();
  fireEvent.click(screen.getAllByRole("button", { name: "删除分镜" })[1]);
  let dialog = await screen.findByRole("dialog");
  expect(within(dialog).getByText("确定要删除分镜 #2 吗？此操作无法撤销。")).toBeTruthy();
  fireEvent.click(within(dialog).getByText("取消"));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  expect(call.mock.calls).toEqual([]);

  fireEvent.click(screen.getAllByRole("button", { name: "删除分镜" })[1]);
  dialog = await screen.findByRole("dialog");
  fireEvent.click(within(dialog).getByRole("button", { name: "确认删除" }));
  expect(call.mock.calls).toEqual([["storyboard.deleteShot", { chapterId: "c1", shotId: "shot-1" }]]);
});

it("the header: the video endpoint list sets the setting; the relay shows its model, which writes the endpoint", async () => {
  storyboard([shot(0)]);
  const { rerender } = render(<StoryboardScreen />);
  const endpoints = (await screen.findByLabelText("视频接口")) as HTMLSelectElement;
  expect([...endpoints.options].map((o) => o.text)).toEqual(["本地 ComfyUI", "云雾视频"]);
  expect(endpoints.value).toBe("cfg-comfy");
  expect(screen.queryByLabelText("模型")).toBeNull();
  fireEvent.change(endpoints, { target: { value: "cfg-relay" } });
  expect(callsOf("settings.setVideoConfigId")).toEqual([{ configId: "cfg-relay" }]);

  options = { ...OPTIONS, videoConfigId: "cfg-relay" };
  setMirror("settings-storage", { apiConfigs: [{ id: "cfg-relay", name: "云雾视频", provider: "yunwu", model: "sora-2" }], videoConfigId: "cfg-relay" });
  rerender(<StoryboardScreen />);
  const model = (await screen.findByLabelText("模型")) as HTMLSelectElement;
  expect([...model.options].map((o) => o.text)).toEqual(["Veo 3.1 Fast", "Sora 2"]);
  expect(model.value).toBe("sora-2");
  fireEvent.change(model, { target: { value: "veo_3_1-fast" } });
  expect(callsOf("settings.updateApiConfig")).toEqual([{ configId: "cfg-relay", changes: { model: "veo_3_1-fast" } }]);
});

it.each([
  { path: "视频 / 图生视频", text: "已接管: 视频 / 图生视频" },
  { path: null, text: "已接管: 未知" },
])("the header: an API workflow taking clips over replaces the endpoint list ($text)", async ({ path, text }) => {
  options = { ...OPTIONS, takenOver: { video: { workflowPath: path }, reversePrompt: null } };
  storyboard([shot(0)]);
  render(<StoryboardScreen />);
  expect((await screen.findByTestId("video-taken-over-badge")).textContent).toBe(text);
  expect(screen.queryByLabelText("视频接口")).toBeNull();
});

it("the header keeps the storyboard's video workflow one that exists", async () => {
  storyboard([shot(0)], "removed-plugin");
  render(<StoryboardScreen />);
  await waitFor(() => expect(callsOf("storyboard.setVideoWorkflowId")).toEqual([{ workflowId: "ltx2_first_frame" }]));
});

it.each([
  { name: "a header workflow stays", current: "ltx2_first_frame", header: ["ltx2_first_frame"], editor: [], fix: null },
  { name: "an editor workflow stays", current: "plugin-x", header: ["ltx2_first_frame"], editor: ["plugin-x"], fix: null },
  { name: "an unknown one becomes the first", current: "gone", header: ["ltx2_first_frame", "c1"], editor: [], fix: "ltx2_first_frame" },
  { name: "nothing to choose keeps it", current: "gone", header: [], editor: [], fix: null },
  { name: "nothing to choose and nothing set", current: "", header: [], editor: [], fix: null },
])("headerWorkflowFix — $name", ({ current, header, editor, fix }) => {
  const list = (ids: string[]) => ids.map((id) => ({ id, name: id }));
  expect(headerWorkflowFix({ headerWorkflows: list(header), editorWorkflows: list(editor) }, current)).toBe(fix);
});
