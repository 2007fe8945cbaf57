// What the right detail area shows: the first rule that applies wins. The clip
// properties, asset editor and shot editor plug in here as their screens arrive.

export type DetailContent =
  | { kind: "clip" }
  | { kind: "asset" }
  | { kind: "shot" }
  | { kind: "card"; text: string };

export interface DetailInput {
  activeTab: string | undefined;
  clipSelected: boolean;
  assetSelected: boolean;
  shotSelected: boolean;
}

const SCREEN_TABS = new Set(["story", "storyboard", "preview"]);

export const HINT_SELECT = "请选择左侧列表中的项目查看详情";
export const HINT_NOTHING = "未选择任何项目";

export function detailContent({ activeTab, clipSelected, assetSelected, shotSelected }: DetailInput): DetailContent {
  const onScreenTab = activeTab !== undefined && SCREEN_TABS.has(activeTab);
  if (clipSelected) return { kind: "clip" };
  if (onScreenTab && assetSelected) return { kind: "asset" };
  if (activeTab === "storyboard" && shotSelected) return { kind: "shot" };
  if (onScreenTab) return { kind: "card", text: HINT_SELECT };
  return { kind: "card", text: HINT_NOTHING };
}
