import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, call, callsOf, setMirror } from "../test/fakeBridge";
import { RegenerationDialog } from "./RegenerationDialog";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

const SOURCE = "http://asset.localhost/%2Fp%2FImages%2Fframe.png";
const OPTIONS = { endpoints: [{ id: "cfg-1", name: "本地 ComfyUI" }], defaultConfigId: "cfg-1", workflows: [{ id: "custom_1", name: "我的工作流" }] };

function tasks(list: object[]) {
  setMirror("asset-storage", { characters: [], scenes: [], folders: [], currentAssetId: null, currentAssetType: null, currentFolderId: null, tasks: list });
}

const done = (id: string, resultUrl: string) => ({
  id,
  status: "completed",
  startTime: 1,
  kind: "regeneration",
  type: "storyboard",
  resultUrl,
  resourceId: `res-${id}`,
  seed: 42,
});

function dialog(open: boolean, handlers = { onClose: vi.fn(), onAccept: vi.fn() }) {
  return <RegenerationDialog open={open} imageUrl={SOURCE} kind="frame" onClose={handlers.onClose} onAccept={handlers.onAccept} />;
}

beforeEach(() => {
  call.mockReset();
  setMirror("story-storage", { stories: [{ id: "s1", title: "P", aspectRatio: "16:9", chapters: [] }], currentStoryId: "s1", currentChapterId: null });
  tasks([]);
});

it("walks through analysis, refinement and rendering, and hands the accepted picture on", async () => {
  answerCalls({
    "regeneration.options": OPTIONS,
    "regeneration.analyze": { description: "雨夜街头的人物" },
    "regeneration.refine": { prompt: "neon night street" },
    "regeneration.render": { taskId: "t1" },
  });
  const handlers = { onClose: vi.fn(), onAccept: vi.fn() };
  const view = render(dialog(true, handlers));
  expect(screen.getByText("基于 AI 视觉理解，智能重绘图片内容")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "开始分析" }));
  await screen.findByText("雨夜街头的人物");
  expect(callsOf("regeneration.analyze")[0]).toMatchObject({ imageUrl: SOURCE });

  expect((screen.getByRole("button", { name: "生成 AI 绘画提示词" }) as HTMLButtonElement).disabled).toBe(true);
  fireEvent.change(screen.getByLabelText("修改需求"), { target: { value: "改成夜晚" } });
  fireEvent.click(screen.getByRole("button", { name: "生成 AI 绘画提示词" }));
  await waitFor(() => expect((screen.getByLabelText("生成提示词 (Prompt)") as HTMLTextAreaElement).value).toBe("neon night street"));
  expect(callsOf("regeneration.refine")[0]).toMatchObject({ description: "雨夜街头的人物", request: "改成夜晚", imageUrl: SOURCE });

  await waitFor(() => expect((screen.getByLabelText("ComfyUI 服务器") as HTMLSelectElement).value).toBe("cfg-1"));
  fireEvent.click(screen.getByRole("button", { name: "开始生成" }));
  await screen.findByText("正在生成新图片...");
  expect(callsOf("regeneration.render")[0]).toEqual({
    imageUrl: SOURCE,
    prompt: "neon night street",
    kind: "frame",
    useSource: true,
    denoise: 0.75,
    configId: "cfg-1",
    workflowId: null,
  });

  tasks([done("t1", "http://asset.localhost/%2Fp%2FImages%2Fnew.png")]);
  view.rerender(dialog(true, handlers));
  fireEvent.click(screen.getByRole("button", { name: "确认使用" }));
  await waitFor(() => expect(handlers.onClose).toHaveBeenCalled());
  expect(handlers.onAccept).toHaveBeenCalledWith({ imageUrl: "http://asset.localhost/%2Fp%2FImages%2Fnew.png", resourceId: "res-t1" });
}, 20_000);

it("never shows in a new opening what an earlier one asked for", async () => {
  let answerAnalysis: (v: unknown) => void = () => {};
  answerCalls({
    "regeneration.options": OPTIONS,
    "regeneration.analyze": () => new Promise((resolve) => (answerAnalysis = resolve)),
    "regeneration.refine": { prompt: "a prompt" },
    "regeneration.render": { taskId: "t-old" },
  });
  const view = render(dialog(true));
  // The first opening renders, then asks for an analysis and is closed before either ends.
  fireEvent.click(screen.getByRole("button", { name: "跳过分析，直接输入需求" }));
  fireEvent.change(screen.getByLabelText("修改需求"), { target: { value: "更亮" } });
  fireEvent.click(screen.getByRole("button", { name: "生成 AI 绘画提示词" }));
  fireEvent.click(await screen.findByRole("button", { name: "开始生成" }));
  await waitFor(() => expect(callsOf("regeneration.render")).toHaveLength(1));
  fireEvent.click(screen.getByRole("button", { name: "上一步" }));
  fireEvent.click(screen.getByRole("button", { name: "上一步" }));
  fireEvent.click(screen.getByRole("button", { name: "开始分析" }));
  const firstSession = (callsOf("regeneration.analyze")[0] as { sessionId: string }).sessionId;
  view.rerender(dialog(false));
  expect(callsOf("regeneration.cancel")).toEqual([{ sessionId: firstSession }]);

  // Reopened: the old render and the old analysis end now.
  view.rerender(dialog(true));
  tasks([done("t-old", "http://asset.localhost/%2Fold.png")]);
  await act(async () => answerAnalysis({ description: "迟到的描述" }));
  view.rerender(dialog(true));
  expect(screen.getByRole("button", { name: "开始分析" })).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "跳过分析，直接输入需求" }));
  expect(screen.queryByText("迟到的描述")).toBeNull();
  fireEvent.change(screen.getByLabelText("修改需求"), { target: { value: "更暗" } });
  fireEvent.click(screen.getByRole("button", { name: "生成 AI 绘画提示词" }));
  await screen.findByText("等待生成");
  expect((screen.getByRole("button", { name: "确认使用" }) as HTMLButtonElement).disabled).toBe(true);
  expect(screen.getByRole("button", { name: "开始生成" })).toBeTruthy();
}, 20_000);
