import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, callsOf, setMirror } from "../test/fakeBridge";
import { useNoticeStore } from "../ui/notices/noticeStore";
import { NEW_API_CONFIG, timeoutFieldValue, timeoutFromText } from "./apiConfigForm";
import { testConnection } from "./connectionTest";
import { SettingsApiPage } from "./SettingsApiPage";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

beforeEach(() => {
  useNoticeStore.setState({ current: null });
  vi.spyOn(console, "error").mockImplementation(() => {});
  setMirror("settings-storage", { apiConfigs: [], autoSaveInterval: 10, jianyingDraftsPath: null });
  answerCalls({ "vendor.homeArticles": null });
});

it.each([
  ["comfyui", "45", 2700000],
  ["comfyui", "", 0],
  ["openai", "60000", 60000],
  ["openai", "x", 0],
])("%s time limit text %j stores %d ms", (provider, text, ms) => {
  expect(timeoutFromText(provider, text)).toBe(ms);
});

it("shows ComfyUI waits in whole minutes and others in ms", () => {
  expect(timeoutFieldValue("comfyui", 1800000)).toBe(30);
  expect(timeoutFieldValue("comfyui", 1830000)).toBe(30);
  expect(timeoutFieldValue("openai", 1800000)).toBe(1800000);
  // A record without a time limit (the core uses its own) shows an empty field, not NaN.
  expect(timeoutFieldValue("comfyui", undefined)).toBe("");
  expect(timeoutFieldValue("openai", undefined)).toBe("");
});

it("a record the core refuses keeps the editor open with the core's reason", async () => {
  answerCalls({ "vendor.homeArticles": null, "settings.addApiConfig": new Error("配置名称不能为空") });
  render(<SettingsApiPage />);
  fireEvent.click(screen.getByRole("button", { name: "立即添加" }));
  fireEvent.change(screen.getByLabelText("配置名称"), { target: { value: "" } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "保存配置" })));
  expect(useNoticeStore.getState().current).toMatchObject({ title: "配置名称不能为空", variant: "destructive" });
  expect(screen.getByTestId("api-config-editor")).toBeTruthy();
});

it("a new ComfyUI record is edited in minutes and saved in ms", async () => {
  render(<SettingsApiPage />);
  fireEvent.click(screen.getByRole("button", { name: "立即添加" }));
  expect(screen.getByText("添加新配置")).toBeTruthy();
  expect(screen.queryByLabelText("API Key")).toBeNull();
  const minutes = screen.getByLabelText("最大等待时间 (分钟)") as HTMLInputElement;
  expect(minutes.value).toBe("30");
  fireEvent.change(minutes, { target: { value: "45" } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "保存配置" })));
  expect(callsOf("settings.addApiConfig")).toEqual([
    { config: { ...NEW_API_CONFIG, timeout: 2700000 } },
  ]);
  expect(useNoticeStore.getState().current?.title).toBe("配置已保存");
});

it.each([
  [
    { title: "连接成功", text: "成功连接到服务器", variant: "default", status: 200 },
    { title: "连接成功", text: "成功连接到服务器", variant: "default" },
  ],
  [{ title: "请输入 Base URL", text: "", variant: "destructive", status: 0 }, { title: "请输入 Base URL", text: undefined }],
  [new Error("bridge closed"), { title: "连接失败", text: "bridge closed", variant: "destructive" }],
  [new Error(""), { title: "连接失败", text: "无法连接到服务器", variant: "destructive" }],
])("connection test answered %j shows %j", async (answer, notice) => {
  answerCalls({ "settings.testConnection": answer });
  await testConnection(NEW_API_CONFIG);
  expect(callsOf("settings.testConnection")).toEqual([{ config: NEW_API_CONFIG }]);
  expect(useNoticeStore.getState().current).toMatchObject(notice);
});
