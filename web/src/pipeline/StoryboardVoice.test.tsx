import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, call, callsOf, setMirror } from "../test/fakeBridge";
import { StoryboardScreen } from "./StoryboardScreen";
import type { Shot } from "./storyboardMirror";
import type { VoiceOptions } from "./voiceApi";

vi.mock("../bridge", async () => ({
  ...(await import("../test/fakeBridge")).fakeBridgeModule(),
  getMirror: () => ({ getState: () => ({ state: undefined }) }),
}));

const OPTIONS: VoiceOptions = { servers: [], defaultServerId: null, workflows: [], tracks: [], characters: [], presets: [] };

const shot = (i: number, extra: Partial<Shot> = {}): Shot => ({
  id: `shot-${i}`,
  chapterId: "c1",
  sequence: i + 1,
  description: "",
  duration: 3,
  characterIds: [],
  videoStatus: "pending",
  ...extra,
});

function screenWith(shots: Shot[], tasks: object[] = [], batch: object | undefined = undefined) {
  setMirror("storyboard-storage", {
    shots: { c1: shots },
    suggestions: {},
    isGenerating: false,
    generationProgress: 0,
    selectedShotId: null,
  });
  setMirror("asset-storage", { characters: [], scenes: [], tasks });
  setMirror("audio-batch", batch);
  return render(<StoryboardScreen />);
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  setMirror("story-storage", {
    stories: [{ id: "s1", title: "P", chapters: [{ id: "c1", title: "一", content: "", order: 0, lastUpdated: 0, children: [] }] }],
    currentStoryId: "s1",
    currentChapterId: "c1",
  });
  setMirror("settings-storage", { apiConfigs: [] });
  answerCalls({
    "audio.console": {
      text: "",
      emotion: { values: [0, 0, 0, 0, 0, 0, 0, 0] },
      preset: "默认",
      speakerId: null,
      audioUrl: null,
      speakable: false,
    },
    "audio.options": OPTIONS,
    "audio.generateChapter": { total: 2 },
  });
});

it("a card's voice button opens the console for its shot without selecting it, and shows the shot's voice state", async () => {
  screenWith(
    [shot(0), shot(1, { audioUrl: "http://asset.localhost/%2Fp%2Fa.wav" }), shot(2)],
    [{ id: "t1", assetId: "shot-2", kind: "audio", status: "processing", type: "audio" }],
  );
  const buttons = screen.getAllByRole("button", { name: "语音控制台" });
  expect(buttons.map((b) => b.dataset.state)).toEqual(["none", "done", "generating"]);
  call.mockClear();
  fireEvent.click(buttons[1]);
  await screen.findByRole("dialog", { name: "语音生成控制台" });
  expect(callsOf("audio.console")).toEqual([{ chapterId: "c1", shotId: "shot-1" }]);
  expect(callsOf("storyboard.selectShot")).toEqual([]);
});

it("一键生成语音 voices the open chapter, and waits while a batch or a line of the chapter runs", async () => {
  const view = screenWith([shot(0, { dialogue: "张三：你好" })]);
  const button = screen.getByRole("button", { name: "一键生成语音" }) as HTMLButtonElement;
  fireEvent.click(button);
  await waitFor(() => expect(callsOf("audio.generateChapter")).toEqual([{ chapterId: "c1" }]));

  setMirror("audio-batch", {
    active: true,
    visible: true,
    chapterId: "c1",
    completed: 0,
    total: 1,
    entries: [{ shotId: "shot-0", label: "张三：你好", state: "running" }],
  });
  view.rerender(<StoryboardScreen />);
  await waitFor(() => expect((screen.getByRole("button", { name: "一键生成语音" }) as HTMLButtonElement).disabled).toBe(true));
  expect(within(screen.getByRole("region", { name: "批量生成队列" })).getByText("张三：你好")).toBeTruthy();

  setMirror("audio-batch", { active: false, visible: false, chapterId: "c1", completed: 1, total: 1, entries: [] });
  setMirror("asset-storage", {
    characters: [],
    scenes: [],
    tasks: [{ id: "t1", assetId: "shot-0", kind: "audio", status: "processing", type: "audio" }],
  });
  view.rerender(<StoryboardScreen />);
  expect((screen.getByRole("button", { name: "一键生成语音" }) as HTMLButtonElement).disabled).toBe(true);
  expect(screen.queryByRole("region", { name: "批量生成队列" })).toBeNull();
});
