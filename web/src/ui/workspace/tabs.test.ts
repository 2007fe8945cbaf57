import { beforeEach, expect, it, vi } from "vitest";

const call = vi.fn((_method: string, _params?: object) => Promise.resolve(null));
vi.mock("../../bridge", () => ({ call: (m: string, p?: object) => call(m, p) }));

const { handleTabKey, tabForKey } = await import("./tabs");
const { useNoticeStore } = await import("../notices/noticeStore");

function altKey(code: string, extra: Partial<KeyboardEventInit> = {}): KeyboardEvent {
  return new KeyboardEvent("keydown", { altKey: true, code, key: code.slice(-1), cancelable: true, ...extra });
}

beforeEach(() => useNoticeStore.setState({ current: null }));

it.each([
  [altKey("Digit1"), "story"],
  [altKey("Digit2"), "storyboard"],
  [altKey("Digit3"), "preview"],
  [altKey("Digit4"), null],
  [altKey("Digit1", { ctrlKey: true }), null],
  [new KeyboardEvent("keydown", { code: "Digit1", key: "1" }), null],
])("tab for key %#", (e, tab) => {
  expect(tabForKey(e)).toBe(tab);
});

it("Alt+2 switches through the settings store when nothing is generating", () => {
  const e = altKey("Digit2");
  handleTabKey(e, () => false);
  expect(call).toHaveBeenCalledWith("settings.setActiveTab", { activeTab: "storyboard" });
  expect(e.defaultPrevented).toBe(true);
  expect(useNoticeStore.getState().current).toBeNull();
});

it("Alt+2 while a storyboard is generating keeps the tab, swallows the key and warns", () => {
  const e = altKey("Digit2");
  handleTabKey(e, () => true);
  expect(call).not.toHaveBeenCalledWith("settings.setActiveTab", expect.anything());
  expect(e.defaultPrevented).toBe(true);
  expect(useNoticeStore.getState().current).toMatchObject({
    title: "操作受限",
    text: "分镜生成中，请勿切换界面",
    variant: "destructive",
  });
});
