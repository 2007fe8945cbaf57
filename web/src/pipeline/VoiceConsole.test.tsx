import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, call, callsOf, setMirror } from "../test/fakeBridge";
import { useNoticeStore } from "../ui/notices/noticeStore";
import type { Shot } from "./storyboardMirror";
import { VoiceBatchPanel } from "./VoiceBatchPanel";
import { VoiceConsole } from "./VoiceConsole";
import { generateChapter, type VoiceConsoleState, type VoiceOptions } from "./voiceApi";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

// The speakable check waits for typing to pause; a busy machine may take a while longer.
configure({ asyncUtilTimeout: 5000 });

// Vectors unlike any the interface could make up: the console must send what the core gave.
const PRESETS = [
  { name: "默认", values: [0, 0, 0, 0, 0, 0, 0, 0] },
  { name: "开心", values: [1, 0, 0, 0, 0, 0, 0, 0] },
  { name: "悲伤", values: [0, 0, 1.1, 0, 0, 0, 0.2, 0] },
  { name: "自然", values: [0, 0, 0, 0, 0, 0, 0, 1.2] },
];

const OPTIONS: VoiceOptions = {
  servers: [
    { id: "cfg-a", name: "本地 ComfyUI", baseUrl: "http://127.0.0.1:8188" },
    { id: "cfg-b", name: "机房", baseUrl: "http://10.0.0.2:8188" },
  ],
  defaultServerId: "cfg-b",
  workflows: [],
  tracks: [
    { id: "t-a1", name: "音频轨道 1" },
    { id: "t-a2", name: "旁白" },
  ],
  characters: [
    { id: "zs", name: "张三", imageUrl: null, hasVoice: true },
    { id: "ls", name: "Lisa", imageUrl: null, hasVoice: false },
  ],
  presets: PRESETS,
};

const consoleState = (extra: Partial<VoiceConsoleState> = {}): VoiceConsoleState => ({
  text: "张三：你好啊",
  emotion: { values: [1, 0, 0, 0, 0, 0, 0, 0], preset: "开心" },
  preset: "开心",
  speakerId: "zs",
  audioUrl: null,
  speakable: true,
  ...extra,
});

const SHOT: Shot = { id: "s1", chapterId: "c1", sequence: 1, description: "", duration: 3, characterIds: ["zs"], videoStatus: "pending" };

let opened: VoiceConsoleState;
let speakable: (text: string) => boolean;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  useNoticeStore.setState({ current: null });
  setMirror("asset-storage", { characters: [], scenes: [], tasks: [] });
  setMirror("audio-batch", undefined);
  opened = consoleState();
  speakable = (text) => text.replace(/^[^:：]*[:：]/, "").trim() !== "";
  answerCalls({
    "audio.console": () => opened,
    "audio.options": OPTIONS,
    "audio.speakable": (p: object) => ({ line: "", speakable: speakable((p as { text: string }).text) }),
    "audio.generateLine": { taskId: "task-1" },
  });
});

const notice = () => useNoticeStore.getState().current;
const generateButton = () => screen.getByRole("button", { name: /生成语音|生成中\.\.\./ }) as HTMLButtonElement;

function openConsole(shot: Shot = SHOT) {
  const onClose = vi.fn();
  const onWorkflowChange = vi.fn();
  const view = render(<VoiceConsole chapterId="c1" shot={shot} workflowId={null} onWorkflowChange={onWorkflowChange} onClose={onClose} />);
  return { onClose, view };
}

it("opens with the core's state and lists, and a preset sends exactly the weights the core gives for it", async () => {
  const { onClose, view } = openConsole();
  const dialog = await screen.findByTestId("voice-console");
  expect(callsOf("audio.console")).toEqual([{ chapterId: "c1", shotId: "s1" }]);
  expect(screen.getByRole("dialog", { name: "语音生成控制台" })).toBeTruthy();
  expect((screen.getByLabelText("对白内容") as HTMLTextAreaElement).value).toBe("张三：你好啊");
  expect(within(dialog).getByTestId("speaker-name").textContent).toBe("张三");
  expect(within(dialog).getByTestId("emotion-preset").textContent).toBe("开心");
  expect((screen.getByLabelText("生成服务器") as HTMLSelectElement).value).toBe("cfg-b");
  expect(screen.getByRole("option", { name: "机房 (http://10.0.0.2:8188)" })).toBeTruthy();
  expect((screen.getByLabelText("目标轨道") as HTMLSelectElement).value).toBe("t-a1");
  expect(screen.getByTestId("no-audio-workflow").textContent).toBe("未检测到音频插件");

  fireEvent.click(screen.getByRole("button", { name: "悲伤" }));
  expect(screen.getByTestId("emotion-preset").textContent).toBe("悲伤");
  expect(screen.getByTestId("emotion-value-3").textContent).toBe("1.1");
  expect(screen.getByTestId("emotion-value-7").textContent).toBe("0.2");
  fireEvent.click(generateButton());
  await waitFor(() => expect(onClose).toHaveBeenCalled());
  expect(callsOf("audio.generateLine")).toEqual([
    {
      chapterId: "c1",
      shotId: "s1",
      text: "张三：你好啊",
      characterId: "zs",
      emotion: { values: [0, 0, 1.1, 0, 0, 0, 0.2, 0], preset: "悲伤" },
      workflowId: null,
      configId: "cfg-b",
      trackId: "t-a1",
    },
  ]);

  // Opened again after the line was voiced: the core is asked afresh.
  const props = { chapterId: "c1", workflowId: null, onWorkflowChange: () => {}, onClose };
  view.rerender(<VoiceConsole {...props} shot={null} />);
  opened = consoleState({ text: "你好啊", emotion: { values: [0, 0, 1.1, 0, 0, 0, 0.2, 0], preset: "悲伤" }, preset: "悲伤" });
  view.rerender(<VoiceConsole {...props} shot={SHOT} />);
  await waitFor(() => expect(screen.getByTestId("emotion-preset").textContent).toBe("悲伤"));
  expect((screen.getByLabelText("对白内容") as HTMLTextAreaElement).value).toBe("你好啊");
  expect(callsOf("audio.console")).toHaveLength(2);
});

it("a moved slider shows 自定义 and sends its weights without a preset; the speaker is found by search", async () => {
  openConsole();
  await screen.findByTestId("voice-console");
  fireEvent.change(screen.getByLabelText("E5"), { target: { value: "1.4" } });
  expect(screen.getByTestId("emotion-preset").textContent).toBe("自定义");
  expect(screen.getByTestId("emotion-value-5").textContent).toBe("1.4");

  fireEvent.click(screen.getByTestId("speaker-name"));
  const search = screen.getByPlaceholderText("搜索角色...");
  fireEvent.change(search, { target: { value: "zzz" } });
  expect(screen.getByText("未找到角色")).toBeTruthy();
  // Escape closes the list, not the console.
  fireEvent.keyDown(search, { key: "Escape" });
  expect(screen.queryByPlaceholderText("搜索角色...")).toBeNull();
  expect(screen.getByRole("dialog", { name: "语音生成控制台" })).toBeTruthy();
  fireEvent.click(screen.getByTestId("speaker-name"));
  fireEvent.change(screen.getByPlaceholderText("搜索角色..."), { target: { value: "lis" } });
  fireEvent.click(screen.getByRole("option", { name: /Lisa/ }));
  expect(screen.getByTestId("speaker-name").textContent).toBe("Lisa");

  fireEvent.click(generateButton());
  await waitFor(() => expect(callsOf("audio.generateLine")).toHaveLength(1));
  expect(callsOf("audio.generateLine")[0]).toMatchObject({ characterId: "ls", emotion: { values: [1, 0, 0, 0, 1.4, 0, 0, 0] } });
  expect((callsOf("audio.generateLine")[0] as { emotion: object }).emotion).not.toHaveProperty("preset");
});

it("生成语音 is disabled while the core says the line leaves nothing to speak, and while the shot's line runs", async () => {
  opened = consoleState({ text: "张三：", speakable: false });
  openConsole();
  await screen.findByTestId("voice-console");
  expect(generateButton().disabled).toBe(true);
  expect(callsOf("audio.speakable")).toEqual([]); // the opening already said so

  fireEvent.change(screen.getByLabelText("对白内容"), { target: { value: "张三：走吧" } });
  await waitFor(() => expect(generateButton().disabled).toBe(false));
  expect(callsOf("audio.speakable")).toEqual([{ text: "张三：走吧" }]);
  fireEvent.change(screen.getByLabelText("对白内容"), { target: { value: "李四：  " } });
  expect(generateButton().disabled).toBe(true); // at once, before the core has answered for the new text
  await waitFor(() => expect(callsOf("audio.speakable")).toHaveLength(2));
  expect(generateButton().disabled).toBe(true);

  // A line of this shot running in the background.
  cleanup();
  opened = consoleState();
  setMirror("asset-storage", {
    characters: [],
    scenes: [],
    tasks: [{ id: "t9", assetId: "s1", kind: "audio", status: "processing", type: "audio" }],
  });
  openConsole();
  await screen.findByTestId("voice-console");
  expect(generateButton().textContent).toBe("生成中...");
  expect(generateButton().disabled).toBe(true);
});

it("a refused line shows the core's reason and keeps the console open; refused batches show 无对白 or 失败", async () => {
  const refusal = "当前工作流需要参考音频，请先为角色上传参考音频（声音克隆源）。";
  answerCalls({
    "audio.console": () => opened,
    "audio.options": OPTIONS,
    "audio.generateLine": new Error(refusal),
    "audio.generateChapter": new Error("本章节没有检测到对白"),
  });
  const { onClose } = openConsole();
  await screen.findByTestId("voice-console");
  fireEvent.click(generateButton());
  await waitFor(() => expect(notice()?.title).toBe("语音生成失败"));
  expect(notice()).toMatchObject({ text: refusal, variant: "destructive" });
  expect(onClose).not.toHaveBeenCalled();
  expect(generateButton().disabled).toBe(false);

  await act(() => generateChapter("c1"));
  expect(notice()).toMatchObject({ title: "无对白", text: "本章节没有检测到对白" });
  call.mockRejectedValueOnce(new Error("未找到音频轨道"));
  await act(() => generateChapter("c1"));
  expect(notice()).toMatchObject({ title: "失败", text: "未找到音频轨道", variant: "destructive" });
});

it("the shot's voiced line plays from /media in the result box", async () => {
  openConsole({ ...SHOT, audioUrl: "http://asset.localhost/%2Fp%2FAudios%2Fline.wav", audioDuration: 2.5 });
  const box = await screen.findByTestId("voice-result");
  expect(box.textContent).toContain("已生成音频");
  expect(box.textContent).toContain("line.wav · 2.5s");
  expect(within(box).getByTestId("voice-result-player").getAttribute("src")).toBe("/media/%2Fp%2FAudios%2Fline.wav");
});

it("the batch panel shows the core's batch: counter and each line's state; hidden when the core hides it", () => {
  const batch = {
    active: true,
    visible: true,
    chapterId: "c1",
    completed: 1,
    total: 3,
    entries: [
      { shotId: "s1", label: "你好啊", state: "done" },
      { shotId: "s2", label: "走吧", state: "running" },
      { shotId: "s3", label: "张三：", state: "failed" },
    ],
  };
  setMirror("audio-batch", batch);
  const view = render(<VoiceBatchPanel />);
  const panel = screen.getByRole("region", { name: "批量生成队列" });
  expect(within(panel).getByTestId("voice-batch-count").textContent).toBe("1/3");
  expect(
    within(panel)
      .getAllByTestId("voice-batch-entry")
      .map((e) => [e.textContent, e.dataset.state]),
  ).toEqual([
    ["你好啊", "done"],
    ["走吧", "running"],
    ["张三：", "failed"],
  ]);
  fireEvent.click(within(panel).getByRole("button", { name: "停止" }));
  expect(callsOf("audio.cancelChapter")).toEqual([{}]);

  setMirror("audio-batch", { ...batch, active: false, visible: false });
  view.rerender(<VoiceBatchPanel />);
  expect(screen.queryByRole("region", { name: "批量生成队列" })).toBeNull();
});
