import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, call, callsOf, setMirror } from "../test/fakeBridge";
import { useNoticeStore } from "../ui/notices/noticeStore";
import { ResourcePanel } from "./ResourcePanel";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

const resources = [
  { id: "r1", storyId: "s1", name: "Rain.png", type: "image", url: "http://asset.localhost/%2Fp%2Frain.png" },
  { id: "r2", storyId: "s1", name: "theme.mp3", type: "audio", url: "http://asset.localhost/%2Fp%2Ftheme.mp3" },
  { id: "r3", storyId: "s1", name: "a.srt", type: "subtitle", url: "http://asset.localhost/%2Fp%2Fa.srt" },
  { id: "r4", storyId: "other", name: "rain2.png", type: "image", url: "u" },
];

beforeEach(() => {
  useNoticeStore.setState({ current: null });
  vi.spyOn(console, "debug").mockImplementation(() => {});
  setMirror("story-storage", { stories: [], currentStoryId: "s1" });
  setMirror("resource-storage", { resources });
  answerCalls({ "timeline.addResource": { trackId: "t", clipId: "c1", notice: null } });
});

const names = () => screen.queryAllByTestId("resource-name").map((n) => n.textContent);

it("shows the project's resources by tab and search", () => {
  render(<ResourcePanel />);
  expect(names()).toEqual(["Rain.png", "theme.mp3", "a.srt"]);
  expect(screen.queryAllByTestId("resource-type").map((n) => n.textContent)).toEqual(["图片", "音频", "字幕"]);
  fireEvent.mouseDown(screen.getByRole("tab", { name: "字幕" }));
  expect(names()).toEqual(["a.srt"]);
  fireEvent.mouseDown(screen.getByRole("tab", { name: "全部" }));
  fireEvent.change(screen.getByPlaceholderText("搜索资源..."), { target: { value: "RAIN" } });
  expect(names()).toEqual(["Rain.png"]);
  fireEvent.change(screen.getByPlaceholderText("搜索资源..."), { target: { value: "nothing" } });
  expect(screen.getByText("无资源")).toBeTruthy();
});

it("adds a resource to the timeline with one call, the core choosing the track; a failed call is told", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  render(<ResourcePanel />);
  const tile = (name: string) => screen.getAllByTestId("resource-tile").find((t) => t.textContent?.includes(name))!;
  await act(async () => fireEvent.click(within(tile("a.srt")).getByTitle("添加到轨道")));
  expect(call.mock.calls).toEqual([["timeline.addResource", { resourceId: "r3" }]]);

  answerCalls({ "timeline.addResource": new Error("连接已断开") });
  await act(async () => fireEvent.click(within(tile("Rain.png")).getByTitle("添加到轨道")));
  expect(useNoticeStore.getState().current).toMatchObject({ title: "添加失败", text: "连接已断开", variant: "destructive" });
});

it("batch mode selects by click and deletes after confirmation", async () => {
  render(<ResourcePanel />);
  fireEvent.click(screen.getByRole("button", { name: "批量管理" }));
  const tiles = screen.getAllByTestId("resource-tile");
  fireEvent.click(tiles[0]);
  fireEvent.click(tiles[2]);
  expect(screen.getByTestId("batch-count").textContent).toBe("已选 2 项");
  fireEvent.click(screen.getByRole("button", { name: "删除选中" }));
  const confirm = screen.getByRole("dialog", { name: "确认删除" });
  expect(confirm.textContent).toContain("确定要删除选中的 2 项资源吗？此操作无法撤销。");
  await act(async () => fireEvent.click(within(confirm).getByRole("button", { name: "确认删除" })));
  expect(callsOf("resources.deleteResources")).toEqual([{ resourceIds: ["r1", "r3"] }]);
  expect(useNoticeStore.getState().current).toMatchObject({ title: "删除成功", text: "已删除 2 个资源" });
  expect(screen.queryByTestId("batch-count")).toBeNull();
});
