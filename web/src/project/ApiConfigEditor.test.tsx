import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, callsOf, setMirror } from "../test/fakeBridge";
import { useNoticeStore } from "../ui/notices/noticeStore";
import { SettingsApiPage } from "./SettingsApiPage";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

beforeEach(() => {
  useNoticeStore.setState({ current: null });
  setMirror("settings-storage", { apiConfigs: [] });
  answerCalls({ "vendor.homeArticles": null, "settings.functionChoices": [] });
});

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const provider = () => screen.getByLabelText("服务提供商") as HTMLSelectElement;

function startNew(kind: string) {
  render(<SettingsApiPage />);
  fireEvent.click(screen.getByRole("button", { name: "立即添加" }));
  fireEvent.change(provider(), { target: { value: kind } });
}

it.each([
  // kind, base label, base placeholder, key label, model label, time label, a hint shown
  ["comfyui", "Base URL", "https://...", null, null, "最大等待时间 (分钟)", "例如: http://127.0.0.1:8188"],
  ["openai", "Base URL", "https://api.openai.com/v1", "API Key", "Model", "超时时间 (ms)", null],
  ["volcano", "Base URL", "https://ark.cn-beijing.volces.com/api/v3", "API Key", "Model", "超时时间 (ms)", null],
  ["yunwu", "Base URL", "https://...", "API Key", "Model", "超时时间 (ms)", "例如: veo_3_1-fast (支持首尾帧)"],
  ["n8n", "Webhook URL", "https://...", "Auth Header / API Key (选填)", "Workflow ID (选填)", "超时时间 (ms)", null],
  ["custom", "Base URL", "https://...", "API Key", "Model", "超时时间 (ms)", null],
])("a new %s endpoint shows its own fields", (kind, baseLabel, basePlaceholder, keyLabel, modelLabel, timeLabel, hint) => {
  startNew(kind);
  expect(provider().value).toBe(kind);
  expect(field(baseLabel).placeholder).toBe(basePlaceholder);
  if (keyLabel) expect(field(keyLabel).type).toBe("password");
  else expect(screen.queryByLabelText(/API Key/)).toBeNull();
  if (modelLabel) expect(field(modelLabel)).toBeTruthy();
  else expect(screen.queryByLabelText(/Model|Workflow ID/)).toBeNull();
  expect(field(timeLabel)).toBeTruthy();
  if (hint) expect(screen.getByText(hint)).toBeTruthy();
});

it("switching the kind of a new endpoint replaces defaults but keeps what was typed", () => {
  startNew("comfyui");
  fireEvent.change(field("配置名称"), { target: { value: "我的模型" } });
  fireEvent.change(provider(), { target: { value: "volcano" } });
  expect(field("配置名称").value).toBe("我的模型");
  expect(field("Base URL").value).toBe("https://ark.cn-beijing.volces.com/api/v3");
  expect(field("超时时间 (ms)").value).toBe("300000");
  fireEvent.change(field("Base URL"), { target: { value: "https://mine.example/v1" } });
  fireEvent.change(provider(), { target: { value: "openai" } });
  expect(field("Base URL").value).toBe("https://mine.example/v1");
});

it("a new chat endpoint is saved as typed, with its kind", async () => {
  startNew("openai");
  fireEvent.change(field("配置名称"), { target: { value: "GPT" } });
  fireEvent.change(field("Base URL"), { target: { value: "https://api.example/v1" } });
  fireEvent.change(field("API Key"), { target: { value: "sk-1" } });
  fireEvent.change(field("Model"), { target: { value: "gpt-4o-mini" } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "保存配置" })));
  expect(callsOf("settings.addApiConfig")).toEqual([
    {
      config: {
        name: "GPT",
        provider: "openai",
        baseUrl: "https://api.example/v1",
        apiKey: "sk-1",
        uploadToken: "",
        model: "gpt-4o-mini",
        timeout: 300000,
      },
    },
  ]);
});

it("an endpoint being edited keeps its kind", async () => {
  const saved = {
    id: "n1",
    name: "出图",
    provider: "n8n",
    baseUrl: "https://hooks.example/webhook/a",
    apiKey: "",
    uploadToken: "",
    model: "",
    timeout: 1800000,
  };
  setMirror("settings-storage", { apiConfigs: [saved] });
  render(<SettingsApiPage />);
  await act(async () => {});
  fireEvent.click(screen.getByRole("button", { name: "编辑" }));
  expect(screen.getByText("编辑配置")).toBeTruthy();
  expect(provider().value).toBe("n8n");
  expect(provider().disabled).toBe(true);
  expect(field("Webhook URL").value).toBe("https://hooks.example/webhook/a");
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "保存配置" })));
  const { id, ...changes } = saved;
  expect(callsOf("settings.updateApiConfig")).toEqual([{ configId: id, changes }]);
});
