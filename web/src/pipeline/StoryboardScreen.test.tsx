import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, call, callsOf, setMirror } from "../test/fakeBridge";
import { StoryboardScreen } from "./StoryboardScreen";
import type { Shot } from "./storyboardMirror";

// The screen reads the storyboard store right after a generation answers.
const states = vi.hoisted(() => new Map<string, unknown>());
vi.mock("../bridge", async () => ({
  ...(await import("../test/fakeBridge")).fakeBridgeModule(),
  getMirror: (name: string) => ({ getState: () => ({ state: states.get(name) }) }),
}));

function put(name: string, state: unknown) {
  states.set(name, state);
  setMirror(name, state);
}

function project(content: string) {
  put("story-storage", {
    stories: [{ id: "s1", title: "P", chapters: [{ id: "c1", title: "一", content, order: 0, lastUpdated: 0, children: [] }] }],
    currentStoryId: "s1",
    currentChapterId: "c1",
  });
}

function storyboard(shots: Shot[], extra: object = {}) {
  put("storyboard-storage", {
    shots: { c1: shots },
    suggestions: {},
    isGenerating: false,
    generationProgress: 0,
    selectedShotId: null,
    scriptStatus: { configured: false, takenOver: null },
    ...extra,
  });
}

const shot = (i: number): Shot => ({
  id: `shot-${i}`,
  chapterId: "c1",
  sequence: i + 1,
  description: `镜头 ${i + 1}`,
  duration: 1.1,
  characterIds: [],
  videoStatus: "pending",
});

beforeEach(() => {
  states.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
  project("");
  storyboard([]);
  put("asset-storage", { characters: [], scenes: [], tasks: [] });
  put("settings-storage", { apiConfigs: [] });
  answerCalls({});
});

it("an empty chapter without text can only be filled by hand, the core making the shot", async () => {
  render(<StoryboardScreen />);
  await act(async () => {});
  // The core has loaded the project's shots already: opening the screen asks for nothing.
  expect(call.mock.calls).toEqual([]);
  expect(screen.getByText("该章节暂无分镜。")).toBeTruthy();
  expect(screen.getByText("章节内容为空")).toBeTruthy();
  expect((screen.getByRole("button", { name: "AI 生成分镜" }) as HTMLButtonElement).disabled).toBe(true);
  fireEvent.click(screen.getByRole("button", { name: "手动添加" }));
  expect(call.mock.calls).toEqual([["storyboard.addManualShot", { chapterId: "c1" }]]);
});

it("shows the take-over badge the core keeps in the store", () => {
  storyboard([], { scriptStatus: { configured: true, takenOver: { apiId: "custom_1", path: null } } });
  render(<StoryboardScreen />);
  expect(screen.getByTestId("taken-over-badge").textContent).toBe("已接管: 未知接口 (custom_1)");
});

it("selecting a shot is one call, by card or by strip, whatever else is selected", async () => {
  put("timeline-storage", { selectedClipId: "clip-1" });
  put("asset-storage", { characters: [], scenes: [], tasks: [], currentAssetId: "a1" });
  storyboard([shot(0), shot(1)], { selectedShotId: "shot-0" });
  render(<StoryboardScreen />);
  // The header asks what video endpoints there are; that is no selection.
  call.mockClear();
  fireEvent.click(screen.getAllByTestId("shot-card")[1]);
  expect(call.mock.calls).toEqual([["storyboard.selectShot", { shotId: "shot-1" }]]);
  call.mockClear();
  fireEvent.click(screen.getAllByTestId("strip-entry")[0]);
  expect(call.mock.calls).toEqual([["storyboard.selectShot", { shotId: "shot-0" }]]);
});

it("generates from the stored text and then shows the suggestions, marking those already added", async () => {
  project("第一幕：开场");
  put("asset-storage", { characters: [{ id: "a", storyId: "s1", name: "林舟" }], scenes: [], tasks: [] });
  answerCalls({
    "storyboard.generateStoryboard": () => {
      const suggestions = [
        { type: "character", name: "林舟", image_prompt: "全身照，林舟" },
        { type: "scene", name: "林舟", image_prompt: "一条叫林舟的船", description: "江上" },
      ];
      storyboard([shot(0)], { generationProgress: 100, suggestions: { c1: suggestions } });
      return { status: "completed" };
    },
  });
  render(<StoryboardScreen />);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "AI 生成分镜" })));
  expect(callsOf("storyboard.generateStoryboard")).toEqual([{ chapterId: "c1", text: "第一幕：开场" }]);

  const dialog = screen.getByRole("dialog", { name: "检测到潜在素材" });
  const [character, scene] = within(dialog).getAllByTestId("suggestion");
  expect(within(character).getByText("已添加")).toBeTruthy();
  fireEvent.click(within(scene).getByRole("button", { name: "添加" }));
  expect(callsOf("storyboard.addSuggestion")).toEqual([{ chapterId: "c1", index: 1 }]);
  fireEvent.click(within(dialog).getByRole("button", { name: "一键全部添加" }));
  expect(callsOf("storyboard.addAllSuggestions")).toEqual([{ chapterId: "c1" }]);
});

it("asks before replacing shots that hold media, then generates with the user's word", async () => {
  project("第一幕：开场");
  answerCalls({
    "storyboard.generateStoryboard": (p: { confirmed?: boolean }) =>
      p.confirmed ? { status: "completed" } : { status: "needsConfirmation", shotsWithMedia: 1 },
  });
  render(<StoryboardScreen />);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "AI 生成分镜" })));
  const question = screen.getByRole("dialog", { name: "重新生成分镜" });
  expect(question.textContent).toContain("本章已有 1 个分镜包含画面、视频或配音");
  await act(async () => fireEvent.click(within(question).getByRole("button", { name: "重新生成" })));
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(callsOf("storyboard.generateStoryboard")).toEqual([
    { chapterId: "c1", text: "第一幕：开场" },
    { chapterId: "c1", text: "第一幕：开场", confirmed: true },
  ]);
});

it("a long chapter renders only the cards in view; the keyboard moves the third card to the top", () => {
  storyboard(Array.from({ length: 1000 }, (_, i) => shot(i)));
  render(<StoryboardScreen />);
  expect(screen.getByTestId("shot-count").textContent).toBe("分镜数: 1000");
  expect(screen.getByTestId("shot-total").textContent).toBe("总时长: 1100秒");
  expect(screen.getAllByTestId("shot-card").length).toBeLessThan(12);
  expect(screen.getAllByTestId("strip-entry").length).toBeLessThan(30);

  const grip = screen.getAllByTestId("shot-grip")[2];
  for (const key of [" ", "ArrowUp", "ArrowUp", " "]) fireEvent.keyDown(grip, { key });
  expect(callsOf("storyboard.reorderShots")).toEqual([{ chapterId: "c1", from: 2, to: 0 }]);
});

it("covers the screen while generating, with the progress and a way to cancel", () => {
  storyboard([shot(0)], { isGenerating: true, generationProgress: 40 });
  render(<StoryboardScreen />);
  const cover = screen.getByTestId("generation-cover");
  expect(cover.textContent).toContain("正在生成分镜...");
  expect(cover.textContent).toContain("40%");
  fireEvent.click(within(cover).getByRole("button", { name: "取消生成" }));
  expect(callsOf("storyboard.cancelGeneration")).toEqual([{}]);
});
