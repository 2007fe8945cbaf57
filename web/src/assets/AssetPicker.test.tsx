import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, setMirror } from "../test/fakeBridge";
import { AssetPicker } from "./AssetPicker";
import type { Scene } from "./assetMirror";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

const scenes: Scene[] = [
  { id: "s1", storyId: "p", name: "雨夜小屋", type: "scene" },
  { id: "s2", storyId: "p", name: "江边", type: "scene" },
];
const shots = [{ id: "shot", sequence: 3, description: "雨夜", startFrameImageUrl: "https://x/a.png" }];

beforeEach(() => {
  answerCalls({});
  vi.spyOn(console, "debug").mockImplementation(() => {});
  setMirror("resource-storage", {
    resources: Array.from({ length: 2000 }, (_, i) => ({ id: `r${i}`, storyId: "p", name: `图 ${i}`, type: "image", url: `https://x/${i}.png` })),
  });
});

const cardTitles = () => screen.getAllByTestId("picker-card").map((c) => c.querySelector(".font-medium")?.textContent);

it("the tabs choose what is listed, by pointer or arrow keys; a long library renders only the rows in view", async () => {
  const onSelect = vi.fn();
  render(<AssetPicker title="场景选择" assets={scenes} selectedIds={[]} onSelect={onSelect} open allowShots shots={shots} projectId="p" />);
  const dialog = screen.getByRole("dialog", { name: "场景选择" });
  const panel = within(dialog).getByRole("tabpanel");
  expect(within(dialog).getByRole("tab", { name: "场景库" }).getAttribute("aria-controls")).toBe(panel.id);
  expect(cardTitles()).toEqual(["雨夜小屋", "江边"]);

  fireEvent.mouseDown(within(dialog).getByRole("tab", { name: "已生成分镜" }));
  expect(cardTitles()).toEqual(["分镜 #3 [首帧]"]);
  expect(within(dialog).getByPlaceholderText("搜索分镜...")).toBeTruthy();

  // The arrow key moves the focus on the next tick.
  await act(async () => {
    fireEvent.keyDown(document.activeElement!, { key: "ArrowRight" });
    await new Promise((r) => setTimeout(r, 0));
  });
  expect(document.activeElement?.textContent).toBe("资源库");
  expect(within(dialog).getByPlaceholderText("搜索资源...")).toBeTruthy();
  const shown = cardTitles();
  expect(shown[0]).toBe("图 0");
  expect(shown.length).toBeLessThan(100);
  expect(within(dialog).getAllByText("资源库图片").length).toBe(shown.length);
});

it("single selection closes on the first pick; several picks wait for 完成", () => {
  const onSelect = vi.fn();
  const onOpenChange = vi.fn();
  const { rerender } = render(
    <AssetPicker title="角色选择" assets={scenes} selectedIds={[]} onSelect={onSelect} open onOpenChange={onOpenChange} />,
  );
  // Without shots there are no tabs, only the assets.
  expect(screen.queryByRole("tablist")).toBeNull();
  fireEvent.click(screen.getAllByTestId("picker-card")[1]);
  expect(onSelect).toHaveBeenCalledWith("s2", "asset", undefined);
  expect(onOpenChange).toHaveBeenLastCalledWith(false);

  onOpenChange.mockClear();
  rerender(<AssetPicker title="角色选择" assets={scenes} selectedIds={["s2"]} onSelect={onSelect} open multiple onOpenChange={onOpenChange} />);
  fireEvent.click(screen.getAllByTestId("picker-card")[0]);
  expect(onOpenChange).not.toHaveBeenCalled();
  expect(screen.getByText("已选择 1 个")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "完成" }));
  expect(onOpenChange).toHaveBeenLastCalledWith(false);
});
