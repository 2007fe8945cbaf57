import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, callsOf, setMirror } from "../../test/fakeBridge";
import { CreateAssetDialog } from "./CreateAssetDialog";

vi.mock("../../bridge", async () => (await import("../../test/fakeBridge")).fakeBridgeModule());

function library(tasks: object[]) {
  setMirror("asset-storage", {
    characters: [],
    scenes: [],
    folders: [{ id: "f1", storyId: "s1", name: "主角", parentId: null }],
    currentAssetId: null,
    currentAssetType: null,
    currentFolderId: "f1",
    tasks,
  });
}

beforeEach(() => {
  vi.spyOn(console, "debug").mockImplementation(() => {});
  setMirror("story-storage", { stories: [{ id: "s1", aspectRatio: "16:9", chapters: [] }], currentStoryId: "s1" });
  setMirror("settings-storage", { apiConfigs: [{ id: "cfg", name: "本地", provider: "comfyui" }], defaultComfyUiImageConfigId: "cfg" });
  library([]);
  answerCalls({ "assets.generateCreationImage": { taskId: "t1" }, "assets.addCharacter": { characterId: "new" } });
});

const FRONT = "http://asset.localhost/%2Fp%2Fgen.png";

it("generates through the core, takes the task's picture and seed, and saves at the chosen root", async () => {
  const dialog = <CreateAssetDialog open onOpenChange={() => {}} initialFolderId="f1" />;
  const { rerender } = render(dialog);
  expect((screen.getByLabelText("位置 (文件夹)") as HTMLSelectElement).value).toBe("f1");
  const generate = screen.getByRole("button", { name: "立即生成" });
  expect(generate).toHaveProperty("disabled", true);

  fireEvent.change(screen.getByPlaceholderText("输入提示词 (Prompt) 来生成图片..."), { target: { value: "少年" } });
  await act(async () => fireEvent.click(generate));
  // The raw prompt and the settings: the core adds the view wording and draws the seed.
  expect(callsOf("assets.generateCreationImage")).toEqual([
    { type: "character", prompt: "少年", width: 720, height: 1280, steps: 9, denoise: 1, seed: -1, configId: "cfg" },
  ]);

  library([{ id: "t1", assetId: "temp_creation", kind: "view", status: "processing", startTime: 1 }]);
  rerender(dialog);
  expect(screen.getByRole("button", { name: "取消生成" })).toBeTruthy();
  library([{ id: "t1", assetId: "temp_creation", kind: "view", status: "completed", startTime: 1, resultUrl: FRONT, seed: 1234 }]);
  rerender(dialog);
  rerender(dialog);

  fireEvent.change(screen.getByPlaceholderText("素材名称"), { target: { value: "林舟" } });
  fireEvent.change(screen.getByLabelText("位置 (文件夹)"), { target: { value: "" } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "保存到素材库" })));
  expect(callsOf("assets.addCharacter")).toEqual([
    {
      record: {
        storyId: "s1",
        name: "林舟",
        description: "",
        prompt: "少年",
        folderId: null,
        generationParams: { seed: 1234, steps: 9, denoise: 1, width: 720, height: 1280 },
        type: "protagonist",
        images: { front: FRONT, side: "", back: "" },
        imageUrl: FRONT,
      },
    },
  ]);
});

it("sizes a scene by the project's ratio", () => {
  render(<CreateAssetDialog open onOpenChange={() => {}} initialFolderId={null} initialKind="scene" />);
  fireEvent.click(screen.getByRole("button", { name: /生成参数/ }));
  expect((screen.getByLabelText("宽度 (px)") as HTMLInputElement).value).toBe("1280");
  expect((screen.getByLabelText("高度 (px)") as HTMLInputElement).value).toBe("720");
  expect(screen.getByLabelText("生成工作流")).toBeTruthy();
});
