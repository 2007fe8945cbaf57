import { expect, it } from "vitest";
import { detailContent, HINT_NOTHING, HINT_SELECT, type DetailContent } from "./detailContent";

const none = { clipSelected: false, assetSelected: false, shotSelected: false };
const card = (text: string): DetailContent => ({ kind: "card", text });

it.each<[string, Parameters<typeof detailContent>[0], DetailContent]>([
  ["clip wins over asset", { activeTab: "story", ...none, clipSelected: true, assetSelected: true }, { kind: "clip" }],
  ["clip on any tab", { activeTab: "other", ...none, clipSelected: true }, { kind: "clip" }],
  ["asset wins over shot", { activeTab: "storyboard", ...none, assetSelected: true, shotSelected: true }, { kind: "asset" }],
  ["asset on preview", { activeTab: "preview", ...none, assetSelected: true }, { kind: "asset" }],
  ["shot on storyboard", { activeTab: "storyboard", ...none, shotSelected: true }, { kind: "shot" }],
  ["shot ignored on story", { activeTab: "story", ...none, shotSelected: true }, card(HINT_SELECT)],
  ["nothing selected", { activeTab: "preview", ...none }, card(HINT_SELECT)],
  ["unknown tab", { activeTab: "other", ...none, assetSelected: true, shotSelected: true }, card(HINT_NOTHING)],
  ["tab not known yet", { activeTab: undefined, ...none }, card(HINT_NOTHING)],
])("%s", (_name, input, expected) => {
  expect(detailContent(input)).toEqual(expected);
});
