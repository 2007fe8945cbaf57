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
  setMirror("storyboard-storage", { isGenerating: false, scriptStatus: { configured: true, takenOver: null } });
  answerCalls({ "storyboard.generateFromEditor": { started: true } });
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

it("AI 生成分镜 is one call with the text in the editor; the core checks, switches the tab and starts", async () => {
  setMirror("storyboard-storage", {
    isGenerating: false,
    scriptStatus: { configured: true, takenOver: { apiId: "w1", path: "工作流/分镜" } },
  });
  render(<ChapterEditor />);
  await flush();
  expect(screen.getByTestId("taken-over-badge").textContent).toBe("已接管: 工作流/分镜");
  type("第一幕：开场");
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "AI 生成分镜" })));
  expect(call.mock.calls).toEqual([["storyboard.generateFromEditor", { chapterId: "c1", text: "第一幕：开场" }]]);
});

it("while a storyboard is being generated the button starts nothing", async () => {
  setMirror("storyboard-storage", { isGenerating: true, scriptStatus: { configured: true, takenOver: null } });
  render(<ChapterEditor />);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "AI 生成分镜" })));
  expect(callsOf("storyboard.generateFromEditor")).toEqual([]);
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
