import { act, render } from "@testing-library/react";
import { useRef } from "react";
import { describe, expect, it } from "vitest";
import { fitCards, useVirtualRows, type VirtualRows, type VirtualRowsOptions } from "./useVirtualRows";

interface Box {
  height: number;
  width?: number;
  scrollTop?: number;
}

const laidOut = new WeakSet<HTMLElement>();

/** A scrolling box jsdom cannot lay out: its size and offset are set by hand, once. */
function fakeLayout(el: HTMLElement, { height, width = 300, scrollTop = 0 }: Box, contentHeight = () => 0) {
  if (laidOut.has(el)) return;
  laidOut.add(el);
  let top = scrollTop;
  Object.defineProperty(el, "clientHeight", { configurable: true, value: height });
  Object.defineProperty(el, "clientWidth", { configurable: true, value: width });
  Object.defineProperty(el, "scrollHeight", { configurable: true, get: () => Math.max(height, contentHeight()) });
  Object.defineProperty(el, "scrollTop", {
    configurable: true,
    get: () => top,
    set: (v: number) => {
      top = v;
    },
  });
  el.scrollTo = ((o: ScrollToOptions) => {
    top = o.top ?? top;
    el.dispatchEvent(new Event("scroll"));
  }) as typeof el.scrollTo;
}

function mount(options: Omit<VirtualRowsOptions, "scroller">, box: Box) {
  const seen: { current: VirtualRows<HTMLDivElement> | null } = { current: null };
  let el: HTMLDivElement | null = null;
  function List() {
    const list = useVirtualRows<HTMLDivElement>(options);
    seen.current = list;
    return (
      <div
        ref={(node) => {
          if (node) fakeLayout(node, box, () => seen.current?.totalHeight ?? 0);
          el = node;
          list.ref(node);
        }}
      >
        {list.rows.map((r) => (
          <div key={r.index} data-row={r.index} style={{ top: r.start }} />
        ))}
      </div>
    );
  }
  const view = render(<List />);
  const rendered = () => [...view.container.querySelectorAll<HTMLElement>("[data-row]")].map((r) => Number(r.dataset.row));
  const scroll = (top: number) =>
    act(() => {
      el!.scrollTop = top;
      el!.dispatchEvent(new Event("scroll"));
    });
  return { list: () => seen.current!, rendered, scroll, box: () => el! };
}

const range = (start: number, end: number) => Array.from({ length: end - start }, (_, i) => start + i);

describe("the rows rendered are those in view and `overscan` either side", () => {
  it.each([
    ["top of a long list", { count: 1000 }, { height: 450 }, 0, range(0, 7)],
    ["middle", { count: 1000 }, { height: 450 }, 5000, range(48, 57)],
    ["row boundary exactly", { count: 1000 }, { height: 400 }, 5000, range(48, 56)],
    ["bottom", { count: 1000 }, { height: 400 }, 99600, range(994, 1000)],
    ["short list", { count: 3 }, { height: 450 }, 0, range(0, 3)],
    ["empty", { count: 0 }, { height: 450 }, 0, []],
    ["not laid out yet: a screenful", { count: 1000 }, { height: 0 }, 0, range(0, 10)],
    ["a grid of three to a row counts rows", { count: 3000, columns: 3 }, { height: 450 }, 5000, range(48, 57)],
  ])("%s", (_name, options, box, scrollTop, rows) => {
    const { rendered, scroll } = mount({ rowHeight: 100, overscan: 2, ...options }, box);
    if (scrollTop) scroll(scrollTop);
    expect(rendered()).toEqual(rows);
  });

  it("rows that were not rendered still take their room", () => {
    const { list } = mount({ count: 10, rowHeight: 100, columns: 3 }, { height: 450 });
    expect(list().totalHeight).toBe(400);
    expect(list().rows.map((r) => r.start)).toEqual([0, 100, 200, 300]);
  });

  it("a list that was scrolled past its new end after a deletion shows its last rows", () => {
    let count = 1000;
    function List() {
      const list = useVirtualRows<HTMLDivElement>({ count, rowHeight: 100, overscan: 2 });
      return (
        <div
          ref={(node) => {
            if (node) fakeLayout(node, { height: 400, scrollTop: 9000 });
            list.ref(node);
          }}
        >
          {list.rows.map((r) => (
            <div key={r.index} data-row={r.index} />
          ))}
        </div>
      );
    }
    const view = render(<List />);
    count = 5;
    view.rerender(<List />);
    const rows = [...view.container.querySelectorAll<HTMLElement>("[data-row]")].map((r) => Number(r.dataset.row));
    expect(rows.at(-1)).toBe(4);
  });
});

describe("rows whose height follows the width", () => {
  it("take the height of the measured width and give the width to the caller", () => {
    const { list } = mount({ count: 10, rowHeight: (w) => (w >= 500 ? 100 : 200) }, { height: 400, width: 640 });
    expect(list().width).toBe(640);
    expect(list().rowHeight).toBe(100);
    expect(list().totalHeight).toBe(1000);
  });

  it("a narrow list has taller rows and fewer of them in view", () => {
    const { list, rendered } = mount({ count: 10, rowHeight: (w) => (w >= 500 ? 100 : 200), overscan: 0 }, { height: 400, width: 320 });
    expect(list().totalHeight).toBe(2000);
    expect(rendered()).toEqual([0, 1]);
  });

  it("the column count follows the width too", () => {
    const { list } = mount({ count: 10, rowHeight: 100, columns: (w) => Math.floor(w / 100) }, { height: 400, width: 520 });
    expect(list().columns).toBe(5);
    expect(list().totalHeight).toBe(200);
  });
});

it.each([
  ["four cards of 240 with their gaps", 1008, { minWidth: 240, gap: 16, max: 6 }, { columns: 4, cardWidth: 240 }],
  ["one short of the fourth card", 1007, { minWidth: 240, gap: 16, max: 6 }, { columns: 3, cardWidth: (1007 - 32) / 3 }],
  ["no more than the most", 4000, { minWidth: 240, gap: 16, max: 6 }, { columns: 6, cardWidth: (4000 - 80) / 6 }],
  ["at least one however narrow", 100, { minWidth: 240, gap: 16, max: 6 }, { columns: 1, cardWidth: 100 }],
  ["at least the fewest", 300, { minWidth: 130, gap: 12, min: 3, max: 5 }, { columns: 3, cardWidth: 92 }],
])("cards across: %s", (_name, width, options, fit) => {
  expect(fitCards(width, options)).toEqual(fit);
});

describe("scrolling to an item", () => {
  it.each([
    ["centred", 10, "center", 0, 850],
    ["centred at the top stays at the top", 0, "center", 0, 0],
    ["centred at the end stops at the end", 999, "center", 0, 99600],
    ["nearest from above", 5, "nearest", 0, 200],
    ["nearest when already shown does not move", 5, "nearest", 300, 300],
    ["nearest from below", 2, "nearest", 300, 200],
  ] as const)("%s: item %d, align %s from %d scrolls to %d", async (_name, index, align, from, to) => {
    const { list, scroll, box } = mount({ count: 1000, rowHeight: 100 }, { height: 400 });
    if (from) scroll(from);
    await act(async () => list().scrollToIndex(index, { align }));
    expect(box().scrollTop).toBe(to);
  });
});

it("a list inside a larger scrolling page counts from its own top edge", () => {
  const seen: { current: VirtualRows<HTMLDivElement> | null } = { current: null };
  function Page() {
    const scroller = useRef<HTMLDivElement>(null);
    const list = useVirtualRows<HTMLDivElement>({ count: 100, rowHeight: 100, overscan: 0, scroller });
    seen.current = list;
    return (
      <div
        ref={(node) => {
          if (node) fakeLayout(node, { height: 400, scrollTop: 0 });
          scroller.current = node;
        }}
      >
        <div
          ref={(node) => {
            // The list starts 300 px down the page.
            if (node) node.getBoundingClientRect = () => ({ top: 300 }) as DOMRect;
            list.ref(node);
          }}
        />
      </div>
    );
  }
  render(<Page />);
  // 300 px of the page above the list leave room for one of its rows.
  expect(seen.current!.rows.map((r) => r.start)).toEqual([0]);
  expect(seen.current!.totalHeight).toBe(10000);
});
