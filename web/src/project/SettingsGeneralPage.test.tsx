import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { answerCalls, callsOf, setMirror } from "../test/fakeBridge";
import { SettingsGeneralPage } from "./SettingsGeneralPage";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  setMirror("settings-storage", { apiConfigs: [], autoSaveInterval: 10, jianyingDraftsPath: null });
  answerCalls({});
});

it("general page stores every change of the drafts folder", () => {
  render(<SettingsGeneralPage />);
  fireEvent.change(screen.getByLabelText("剪映草稿目录"), { target: { value: "D:\\drafts" } });
  expect(callsOf("settings.setJianyingDraftsPath")).toEqual([{ jianyingDraftsPath: "D:\\drafts" }]);
});

describe("the auto-save interval", () => {
  // Stands in for the core's reading of the text: enough to tell the field's two cases apart.
  const stored = (text: string) => (text === "60" ? 60 : text === "1060" ? 300 : 10);
  beforeEach(() =>
    answerCalls({
      "settings.setAutoSaveInterval": (p: object) => ({ autoSaveInterval: stored((p as { autoSaveInterval: string }).autoSaveInterval) }),
    }),
  );
  const field = () => screen.getByLabelText("自动保存间隔 (秒)") as HTMLInputElement;
  const hint = () => screen.getByTestId("auto-save-interval-hint").textContent;

  it("is stored once, when the field is left, not at every keystroke", async () => {
    render(<SettingsGeneralPage />);
    expect(field().value).toBe("10");
    fireEvent.change(field(), { target: { value: "" } });
    fireEvent.change(field(), { target: { value: "6" } });
    fireEvent.change(field(), { target: { value: "60" } });
    expect(field().value).toBe("60");
    expect(callsOf("settings.setAutoSaveInterval")).toEqual([]);
    await act(async () => fireEvent.blur(field()));
    expect(callsOf("settings.setAutoSaveInterval")).toEqual([{ autoSaveInterval: "60" }]);
    expect(field().value).toBe("60");
    expect(hint()).toBe("可设置 5 到 300 秒");
  });

  it("shows what the core stored for a value out of range, with a hint, after Enter", async () => {
    render(<SettingsGeneralPage />);
    fireEvent.change(field(), { target: { value: "1060" } });
    await act(async () => fireEvent.keyDown(field(), { key: "Enter" }));
    expect(field().value).toBe("300");
    expect(hint()).toBe("已调整为 300 秒（可设置 5 到 300 秒）");
    // Leaving the field afterwards sends nothing more.
    await act(async () => fireEvent.blur(field()));
    expect(callsOf("settings.setAutoSaveInterval")).toEqual([{ autoSaveInterval: "1060" }]);
  });

  it("is committed when the dialog closes over the field, and not when nothing was typed", async () => {
    const { unmount } = render(<SettingsGeneralPage />);
    await act(async () => fireEvent.blur(field()));
    expect(callsOf("settings.setAutoSaveInterval")).toEqual([]);
    fireEvent.change(field(), { target: { value: "60" } });
    await act(async () => unmount());
    expect(callsOf("settings.setAutoSaveInterval")).toEqual([{ autoSaveInterval: "60" }]);
  });
});
