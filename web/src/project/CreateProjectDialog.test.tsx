import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, callsOf, setMirror } from "../test/fakeBridge";
import { useNoticeStore } from "../ui/notices/noticeStore";
import { CreateProjectDialog } from "./CreateProjectDialog";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

const PRESETS = [
  { id: "anime", name: "动漫动画", prompt: "动漫风格" },
  { id: "realistic", name: "写实电影", prompt: "写实风格" },
  { id: "3d", name: "3D电影", prompt: "3D渲染" },
  { id: "cyberpunk", name: "赛博朋克", prompt: "霓虹" },
  { id: "ink", name: "水墨国风", prompt: "水墨" },
];

beforeEach(() => {
  useNoticeStore.setState({ current: null });
  setMirror("story-storage", {
    stories: [{ id: "a", title: "Alpha" }, { id: "b", title: "beta" }],
    currentStoryId: null,
  });
  answerCalls({ "presets.list": PRESETS, "story.createStory": { storyId: "new" } });
});

const title = () => screen.getByLabelText("项目标题") as HTMLInputElement;
const ratio = () => screen.getByLabelText("画面比例") as HTMLSelectElement;
const genre = () => screen.getByLabelText("短剧类型") as HTMLSelectElement;
const prompt = () => screen.getByLabelText("风格提示词 (Style Prompt)") as HTMLTextAreaElement;
const type = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });

function Harness({ mode, resetKey }: { mode: "home" | "panel"; resetKey?: number }) {
  return <CreateProjectDialog open onOpenChange={() => {}} mode={mode} resetKey={resetKey} />;
}

it("starts with the defaults; a genre replaces the style prompt, also an edited one", async () => {
  render(<Harness mode="home" />);
  expect(screen.getByText("创建新项目")).toBeTruthy();
  await waitFor(() => expect(prompt().value).toBe("动漫风格"));
  expect([title().value, ratio().value, genre().value]).toEqual(["", "9:16", "anime"]);
  expect((screen.getByRole("button", { name: "创建" }) as HTMLButtonElement).disabled).toBe(true);

  type(genre(), "3d");
  expect(prompt().value).toBe("3D渲染");
  type(prompt(), "my own words");
  type(genre(), "ink");
  expect(prompt().value).toBe("水墨");
});

it.each(["ALPHA", "alpha ", " Beta"])("refuses the duplicate title %j with a notice and stays open", async (t) => {
  render(<Harness mode="home" />);
  type(title(), t);
  fireEvent.click(screen.getByRole("button", { name: "创建" }));
  expect(useNoticeStore.getState().current).toMatchObject({
    title: "项目创建失败",
    text: "已存在同名项目（不区分大小写），请使用其他名称。",
    variant: "destructive",
  });
  expect(callsOf("story.createStory")).toEqual([]);
  expect(title().value).toBe(t);
});

it("home mode creates with the title as typed and resets every field", async () => {
  render(<Harness mode="home" />);
  await waitFor(() => expect(prompt().value).toBe("动漫风格"));
  type(title(), " Alpha 2 ");
  type(ratio(), "16:9");
  type(genre(), "cyberpunk");
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "创建" })));
  expect(callsOf("story.createStory")).toEqual([
    { title: " Alpha 2 ", description: "", aspectRatio: "16:9", type: "cyberpunk", stylePrompt: "霓虹" },
  ]);
  expect([title().value, ratio().value, genre().value, prompt().value]).toEqual(["", "9:16", "anime", "动漫风格"]);
});

it("panel mode clears only the title; a new resetKey brings back the defaults", async () => {
  const { rerender } = render(<Harness mode="panel" resetKey={1} />);
  expect(screen.getByText("新建故事")).toBeTruthy();
  await waitFor(() => expect(prompt().value).toBe("动漫风格"));
  type(title(), "Gamma");
  type(ratio(), "1:1");
  type(genre(), "realistic");
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "创建" })));
  expect([title().value, ratio().value, genre().value, prompt().value]).toEqual(["", "1:1", "realistic", "写实风格"]);

  rerender(<Harness mode="panel" resetKey={2} />);
  expect([title().value, ratio().value, genre().value, prompt().value]).toEqual(["", "9:16", "anime", "动漫风格"]);
});

it.each([
  ["refused here", "alpha", undefined],
  ["refused by the core", "Alpha 3", new Error("Project name already exists")],
])("a corrected title takes back the failure notice (%s) once the project is created", async (_, taken, coreAnswer) => {
  let answer: unknown = coreAnswer;
  answerCalls({
    "presets.list": PRESETS,
    "story.createStory": () => {
      if (answer instanceof Error) throw answer;
      return { storyId: "new" };
    },
  });
  render(<Harness mode="home" />);
  type(title(), taken);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "创建" })));
  expect(useNoticeStore.getState().current?.title).toBe("项目创建失败");

  answer = undefined;
  type(title(), "Alpha 2");
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "创建" })));
  expect(callsOf("story.createStory").at(-1)).toMatchObject({ title: "Alpha 2" });
  expect(useNoticeStore.getState().current).toBeNull();
});
