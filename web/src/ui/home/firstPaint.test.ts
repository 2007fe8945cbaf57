import { expect, it, vi } from "vitest";
import { drawingOf } from "./firstPaint";

vi.mock("../../bridge", async () => (await import("../../test/fakeBridge")).fakeBridgeModule());

it("the saved drawing keeps what a still page shows and nothing else", () => {
  const page = document.createElement("div");
  page.dataset.testid = "home-page";
  page.innerHTML = [0, 1, 2, 3]
    .map(
      (i) =>
        `<div data-testid="project-card" data-project-id="p${i}" aria-label="p${i}"><span>p${i}</span><button data-hover-only="true">删除</button></div>`,
    )
    .join("");
  // Two rows of two cards; the window ends inside the second row, so both rows show.
  const tops = [0, 0, 300, 300];
  page.querySelectorAll<HTMLElement>("[data-project-id]").forEach((card, i) => {
    card.getBoundingClientRect = () => ({ top: tops[i] }) as DOMRect;
  });

  const drawn = (viewportBottom: number) => {
    const copy = document.createElement("div");
    copy.innerHTML = drawingOf(page, viewportBottom);
    return copy;
  };
  const all = drawn(400);
  expect([...all.querySelectorAll("[aria-label]")].map((c) => c.getAttribute("aria-label"))).toEqual(["p0", "p1", "p2", "p3"]);
  expect(all.querySelector("[data-testid]")).toBeNull();
  expect(all.querySelector("[data-hover-only]")).toBeNull();
  // A row starting at the window's bottom edge is not on screen.
  expect([...drawn(300).querySelectorAll("[aria-label]")].map((c) => c.getAttribute("aria-label"))).toEqual(["p0", "p1"]);
  // The live page is untouched.
  expect(page.querySelectorAll("[data-hover-only]")).toHaveLength(4);
});
