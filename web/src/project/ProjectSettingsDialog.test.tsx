import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, callsOf, setMirror } from "../test/fakeBridge";
import { useNoticeStore } from "../ui/notices/noticeStore";
import { ProjectSettingsDialog } from "./ProjectSettingsDialog";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

beforeEach(() => {
  useNoticeStore.setState({ current: null });
  setMirror("story-storage", {
    stories: [{ id: "s1", title: "Alpha", description: "d", aspectRatio: "16:9", stylePrompt: "墨", type: "ink" }],
  });
  answerCalls({});
});

const titleField = () => screen.getByLabelText("项目名称") as HTMLInputElement;

it("refuses a blank title, saves the four fields otherwise and closes", async () => {
  const onOpenChange = vi.fn();
  render(<ProjectSettingsDialog open onOpenChange={onOpenChange} storyId="s1" />);
  expect(titleField().value).toBe("Alpha");
  expect((screen.getByLabelText("画面比例") as HTMLSelectElement).value).toBe("16:9");

  fireEvent.change(titleField(), { target: { value: "   " } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "保存更改" })));
  expect(useNoticeStore.getState().current).toMatchObject({ title: "错误", text: "项目名称不能为空", variant: "destructive" });
  expect(callsOf("story.updateStory")).toEqual([]);

  fireEvent.change(titleField(), { target: { value: " Beta " } });
  fireEvent.change(screen.getByLabelText("画面比例"), { target: { value: "1:1" } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "保存更改" })));
  expect(callsOf("story.updateStory")).toEqual([
    { storyId: "s1", changes: { title: " Beta ", description: "d", stylePrompt: "墨", aspectRatio: "1:1" } },
  ]);
  expect(useNoticeStore.getState().current).toMatchObject({ title: "保存成功", text: "项目设置已更新" });
  expect(onOpenChange).toHaveBeenCalledWith(false);
});

it("reloads the fields from the project each time it opens", () => {
  const { rerender } = render(<ProjectSettingsDialog open onOpenChange={() => {}} storyId="s1" />);
  fireEvent.change(titleField(), { target: { value: "unsaved" } });
  rerender(<ProjectSettingsDialog open={false} onOpenChange={() => {}} storyId="s1" />);
  rerender(<ProjectSettingsDialog open onOpenChange={() => {}} storyId="s1" />);
  expect(titleField().value).toBe("Alpha");
});
