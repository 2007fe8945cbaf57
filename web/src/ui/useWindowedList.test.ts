import { expect, it } from "vitest";
import { centredScrollTop, nearestScrollTop, visibleRange } from "./useWindowedList";

const base = { rowHeight: 100, overscan: 2 };

it.each([
  ["top of a long list", { scrollTop: 0, viewportHeight: 450, count: 1000 }, { start: 0, end: 7 }],
  ["middle", { scrollTop: 5000, viewportHeight: 450, count: 1000 }, { start: 48, end: 57 }],
  ["row boundary exactly", { scrollTop: 5000, viewportHeight: 400, count: 1000 }, { start: 48, end: 56 }],
  ["bottom", { scrollTop: 99600, viewportHeight: 400, count: 1000 }, { start: 994, end: 1000 }],
  ["short list", { scrollTop: 0, viewportHeight: 450, count: 3 }, { start: 0, end: 3 }],
  ["scrolled past the end after a deletion", { scrollTop: 9000, viewportHeight: 400, count: 5 }, { start: 2, end: 5 }],
  ["empty", { scrollTop: 0, viewportHeight: 450, count: 0 }, { start: 0, end: 0 }],
  ["not measured yet: a screenful", { scrollTop: 0, viewportHeight: 0, count: 1000 }, { start: 0, end: 10 }],
])("%s", (_name, input, range) => {
  expect(visibleRange({ ...base, ...input })).toEqual(range);
});

it.each([
  [10, 400, 1000, 850],
  [0, 400, 1000, 0],
  [999, 400, 1000, 99600],
  [1, 400, 2, 0],
])("row %d centred in %dpx of %d rows scrolls to %d", (index, viewport, count, top) => {
  expect(centredScrollTop(index, 100, viewport, count)).toBe(top);
});

it.each([
  [5, 0, 200],
  [5, 300, 300],
  [2, 300, 200],
])("row %d from offset %d is shown at %d", (index, scrollTop, top) => {
  expect(nearestScrollTop(index, 100, 400, scrollTop)).toBe(top);
});
