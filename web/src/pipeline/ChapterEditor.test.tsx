import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { answerCalls, call, callsOf, setMirror } from "../test/fakeBridge";
import { useNoticeStore } from "../ui/notices/noticeStore";
import { ChapterEditor } from "./ChapterEditor";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

const chapter = { id: "c1", title: "第一章", content: "旧的文字", order: 0, lastUpdated: 0, children: [] };

function project(content = chapter.content) {
  setMirror("story-storage", {
    stories: [{ id: "s1", title: "P", chapters: [{ ...chapter, content }] }],
    currentStoryId: "s1",
    currentChapterId: "c1",
  });
}

beforeEach(() => {
  useNoticeStore.setState({ current: null });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  project();
  setMirror("settings-storage", { autoSaveInterval: 10, apiConfigs: [], scriptConfigId: null });
  setMirror("storyboard-storage", { isGenerating: false });
  setMirror("api-mappings", { mappings: {} });
  answerCalls({ "storyboard.scriptStatus": { configured: true, takenOver: null } });
});

afterEach(() => vi.useRealTimers());

const text = () => screen.getByLabelText("剧本内容") as HTMLTextAreaElement;
const type = (value: string) => fireEvent.change(text(), { target: { value } });
const flush = () => act(async () => {});

it("auto-saves after the interval of quiet, only when something differs, and records the time", async () => {
  vi.useFakeTimers();
  render(<ChapterEditor />);
  await flush();
  expect(text().value).toBe("旧的文字");

  type("新");
  await act(async () => vi.advanceTimersByTime(9_000));
  type("新的文字");
  await act(async () => vi.advanceTimersByTime(9_999));
  expect(callsOf("story.updateChapter")).toEqual([]);
  await act(async () => vi.advanceTimersByTime(1));
  expect(callsOf("story.updateChapter")).toEqual([
    { storyId: "s1", chapterId: "c1", changes: { title: "第一章", content: "新的文字" } },
  ]);
  await flush();
  const [{ lastAutoSaveTime }] = callsOf("settings.setLastAutoSaveTime") as Array<{ lastAutoSaveTime: string }>;
  expect(lastAutoSaveTime).toMatch(/^\d{4}年\d{1,2}月\d{1,2}日 \d{2}:\d{2}:\d{2}$/);

  // Typed back to what is stored: the timer fires but writes nothing.
  call.mockClear();
  type("新的");
  type("旧的文字");
  await act(async () => vi.advanceTimersByTime(10_000));
  expect(callsOf("story.updateChapter")).toEqual([]);
});

it.each([
  ["no endpoint", { configured: false, takenOver: null }, "正文", { title: "配置缺失", text: "请先在设置中指定'分镜脚本接口'" }],
  ["blank text", { configured: true, takenOver: null }, "  \n ", { title: "内容为空", text: "章节内容为空，无法生成分镜" }],
])("AI 生成分镜 with %s warns and starts nothing", async (_name, status, content, notice) => {
  answerCalls({ "storyboard.scriptStatus": status });
  render(<ChapterEditor />);
  type(content);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "AI 生成分镜" })));
  expect(useNoticeStore.getState().current).toMatchObject({ ...notice, variant: "destructive" });
  expect(callsOf("storyboard.generateStoryboard")).toEqual([]);
});

it("AI 生成分镜 switches to the storyboard and generates from the text in the editor", async () => {
  answerCalls({ "storyboard.scriptStatus": { configured: true, takenOver: { apiId: "w1", path: "工作流/分镜" } } });
  render(<ChapterEditor />);
  await flush();
  expect(screen.getByTestId("taken-over-badge").textContent).toBe("已接管: 工作流/分镜");
  type("第一幕：开场");
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "AI 生成分镜" })));
  const order = call.mock.calls.map(([m]) => m).filter((m) => m === "settings.setActiveTab" || m === "storyboard.generateStoryboard");
  expect(order).toEqual(["settings.setActiveTab", "storyboard.generateStoryboard"]);
  expect(callsOf("settings.setActiveTab")).toEqual([{ activeTab: "storyboard" }]);
  expect(callsOf("storyboard.generateStoryboard")).toEqual([{ chapterId: "c1", text: "第一幕：开场" }]);
});

it("without a chapter offers the novel import", async () => {
  setMirror("story-storage", { stories: [{ id: "s1", title: "P", chapters: [] }], currentStoryId: "s1", currentChapterId: null });
  render(<ChapterEditor />);
  expect(screen.getByText("请选择或创建一个章节进行编辑")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "导入小说" }));
  const dialog = screen.getByRole("dialog", { name: "导入小说内容" });
  const importButton = screen.getByRole("button", { name: "导入" }) as HTMLButtonElement;
  expect(importButton.disabled).toBe(true);
  fireEvent.change(screen.getByPlaceholderText("在此粘贴小说内容..."), { target: { value: "很久以前" } });
  await act(async () => fireEvent.click(importButton));
  expect(callsOf("story.importNovel")).toEqual([{ storyId: "s1", title: "Imported Chapter", text: "很久以前" }]);
  expect(dialog.isConnected).toBe(false);
});
