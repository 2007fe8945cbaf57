import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, callsOf, setMirror } from "../../test/fakeBridge";
import { filterStories } from "./projectFilter";
import { HomePage } from "./HomePage";
import type { Story } from "../../project/storyMirror";

vi.mock("../../bridge", async () => (await import("../../test/fakeBridge")).fakeBridgeModule());

function story(id: string, title: string, description = ""): Story {
  return {
    id, title, description, aspectRatio: "9:16", type: "ink", stylePrompt: "",
    createdAt: 0, updatedAt: 0, chapters: [],
  };
}

const stories = [
  story("1", "The AB plan"),
  story("2", "Quiet", "An Abbey at night"),
  story("3", "Nothing here", "at all"),
];

it.each([
  ["", ["1", "2", "3"]],
  ["ab", ["1", "2"]],
  ["AB", ["1", "2"]],
  ["night", ["2"]],
  ["zzz", []],
])("search %j keeps %j", (query, ids) => {
  expect(filterStories(stories, query).map((s) => s.id)).toEqual(ids);
});

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  setMirror("story-storage", { stories, currentStoryId: null });
  setMirror("home-storage", { projectView: "grid" });
  answerCalls({
    "presets.list": [{ id: "ink", name: "水墨国风", prompt: "墨" }],
    "vendor.banners": new Error("offline"),
    "vendor.announcements": [],
    "vendor.homeArticles": null,
  });
});

it("lists the filtered projects with their count and preset genre", async () => {
  render(<HomePage />);
  expect(screen.getByTestId("project-count").textContent).toBe("3");
  fireEvent.change(screen.getByPlaceholderText("搜索项目..."), { target: { value: "aB" } });
  expect(screen.getByTestId("project-count").textContent).toBe("2");
  expect(screen.getAllByTestId("project-card").map((c) => c.getAttribute("aria-label"))).toEqual([
    "The AB plan",
    "Quiet",
  ]);
  await waitFor(() => expect(screen.getAllByText("水墨国风")).toHaveLength(2));
  // A failed banner request leaves the box empty and is logged.
  await waitFor(() => expect(console.error).toHaveBeenCalledWith("Failed to fetch banners:", expect.any(Error)));
  expect(screen.getByTestId("banner-carousel").childElementCount).toBe(0);
});

it("shows the projects in the view the core remembers; the view buttons ask the core to change it", () => {
  setMirror("home-storage", { projectView: "list" });
  render(<HomePage />);
  expect(screen.getByTestId("project-grid").dataset.view).toBe("list");
  expect(screen.getAllByTestId("project-card").map((c) => c.getAttribute("aria-label"))).toEqual([
    "The AB plan",
    "Quiet",
    "Nothing here",
  ]);
  expect(screen.getByRole("button", { name: "列表视图" }).getAttribute("aria-pressed")).toBe("true");
  fireEvent.click(screen.getByRole("button", { name: "网格视图" }));
  expect(callsOf("home.setProjectView")).toEqual([{ projectView: "grid" }]);
});

it.each(["grid", "list"])("the %s view renders only the rows near the window", (view) => {
  const many = Array.from({ length: 300 }, (_, i) => story(`p${i}`, `项目 ${i}`));
  setMirror("story-storage", { stories: many, currentStoryId: null });
  setMirror("home-storage", { projectView: view });
  render(<HomePage />);
  const shown = screen.getAllByTestId("project-card");
  expect(shown.length).toBeGreaterThan(3);
  expect(shown.length).toBeLessThan(60);
  expect(shown[0].getAttribute("aria-label")).toBe("项目 0");
  // The rows not drawn still take their room, so the page scrolls as far as with all of them.
  expect(Number.parseFloat(screen.getByTestId("project-grid").style.paddingBottom)).toBeGreaterThan(1000);
});
