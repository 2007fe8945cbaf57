import { expect, it } from "vitest";
import { timelineKeyAction } from "./timelineKeys";

const key = (key: string, code: string, mods: Partial<Record<"ctrlKey" | "shiftKey" | "metaKey" | "altKey", boolean>> = {}) => ({
  key,
  code,
  ctrlKey: false,
  shiftKey: false,
  metaKey: false,
  altKey: false,
  ...mods,
});

it.each([
  ["Space", key(" ", "Space"), "div", "togglePlayback"],
  ["S", key("s", "KeyS"), "div", "split"],
  ["Delete", key("Delete", "Delete"), "div", "delete"],
  ["Ctrl+Z", key("z", "KeyZ", { ctrlKey: true }), "div", "undo"],
  ["Ctrl+Shift+Z", key("Z", "KeyZ", { ctrlKey: true, shiftKey: true }), "div", "redo"],
  ["Ctrl+S is not a split", key("s", "KeyS", { ctrlKey: true }), "div", null],
  ["S in a text field", key("s", "KeyS"), "input", null],
  ["Delete in a text area", key("Delete", "Delete"), "textarea", null],
  ["Ctrl+Z in a text field stays the field's", key("z", "KeyZ", { ctrlKey: true }), "input", null],
  ["Space on a button is the button's", key(" ", "Space"), "button", null],
  ["S on a button still splits", key("s", "KeyS"), "button", "split"],
  ["Alt+S", key("s", "KeyS", { altKey: true }), "div", null],
])("%s", (_name, e, tag, expected) => {
  const el = document.createElement(tag);
  document.body.append(el);
  expect(timelineKeyAction(e, el)).toBe(expected);
  el.remove();
});
