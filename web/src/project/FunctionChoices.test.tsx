import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, callsOf, setMirror } from "../test/fakeBridge";
import { FunctionChoices } from "./FunctionChoices";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

const endpoint = (id: string, provider: string) => ({
  id,
  name: id,
  provider,
  baseUrl: "",
  apiKey: "",
  uploadToken: "",
  model: "",
  timeout: 0,
});

// As the core answers it; the component applies it and holds no kinds of its own.
const CHOICES = [
  { field: "scriptConfigId", method: "settings.setScriptConfigId", kinds: ["openai", "volcano", "yunwu"] },
  { field: "reversePromptConfigId", method: "settings.setReversePromptConfigId", kinds: ["openai", "volcano", "yunwu"] },
  { field: "defaultComfyUiImageConfigId", method: "settings.setDefaultComfyUiImageConfigId", kinds: ["comfyui"] },
  { field: "imageConfigId", method: "settings.setImageConfigId", kinds: ["comfyui", "n8n", "custom"] },
  { field: "storyboardConfigId", method: "settings.setStoryboardConfigId", kinds: ["comfyui", "n8n", "custom"] },
  { field: "sideViewConfigId", method: "settings.setSideViewConfigId", kinds: ["comfyui", "n8n", "custom"] },
  { field: "backViewConfigId", method: "settings.setBackViewConfigId", kinds: ["comfyui", "n8n", "custom"] },
  { field: "videoConfigId", method: "settings.setVideoConfigId", kinds: ["comfyui", "yunwu"] },
];

beforeEach(() => {
  setMirror("settings-storage", {
    apiConfigs: [endpoint("comfy", "comfyui"), endpoint("gpt", "openai"), endpoint("hook", "n8n"), endpoint("relay", "yunwu")],
    scriptConfigId: "comfy",
    videoConfigId: "relay",
    imageConfigId: "gone",
  });
  answerCalls({ "settings.functionChoices": CHOICES });
});

const offered = (label: string) =>
  Array.from((screen.getByLabelText(label) as HTMLSelectElement).options).map((o) => o.textContent);

it("each function offers only the endpoints that can serve it, and none", async () => {
  render(<FunctionChoices />);
  await act(async () => {});
  expect(offered("提示词反推")).toEqual(["未设置", "gpt", "relay"]);
  expect(offered("ComfyUI 生图 (通用)")).toEqual(["未设置", "comfy"]);
  expect(offered("图生图")).toEqual(["未设置", "comfy", "hook"]);
  expect(offered("角色侧视图")).toEqual(["未设置", "comfy", "hook"]);
  expect(offered("角色背视图")).toEqual(["未设置", "comfy", "hook"]);
  expect(offered("视频生成")).toEqual(["未设置", "comfy", "relay"]);
  expect((screen.getByLabelText("视频生成") as HTMLSelectElement).value).toBe("relay");
  // A choice naming no endpoint shows as not set.
  expect((screen.getByLabelText("图生图") as HTMLSelectElement).value).toBe("");
});

it("an endpoint chosen that cannot serve the function is shown so it can be replaced", async () => {
  render(<FunctionChoices />);
  await act(async () => {});
  expect(offered("分镜脚本接口")).toEqual(["未设置", "gpt", "relay", "comfy (comfyui)"]);
  expect(screen.getByText("comfyui 类型的接口不能用于此功能，请另选一个")).toBeTruthy();
});

it("choosing calls the function's own setter; 未设置 clears it", async () => {
  render(<FunctionChoices />);
  await act(async () => {});
  fireEvent.change(screen.getByLabelText("分镜脚本接口"), { target: { value: "gpt" } });
  fireEvent.change(screen.getByLabelText("ComfyUI 生图 (通用)"), { target: { value: "comfy" } });
  fireEvent.change(screen.getByLabelText("视频生成"), { target: { value: "" } });
  expect(callsOf("settings.setScriptConfigId")).toEqual([{ configId: "gpt" }]);
  expect(callsOf("settings.setDefaultComfyUiImageConfigId")).toEqual([{ configId: "comfy" }]);
  expect(callsOf("settings.setVideoConfigId")).toEqual([{ configId: null }]);
});
