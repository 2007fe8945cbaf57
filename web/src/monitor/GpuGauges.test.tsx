import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { answerCalls, callsOf, setMirror } from "../test/fakeBridge";
import { GpuGauges } from "./GpuGauges";
import { cleanAnimationValue, gaugeLoad, gaugeTicks, tickColour, type GaugeEntry } from "./gpuGauge";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

function entry(configId: string, changes: Partial<GaugeEntry> = {}): GaugeEntry {
  return { configId, name: configId, connected: true, loading: false, cleaning: false, devices: [], ...changes };
}

const card = (total: number, used: number) => ({ name: "GPU 0", total, used, percent: (used / total) * 100 });

beforeEach(() => answerCalls({ "gpu.clean": { ok: true } }));
afterEach(() => vi.useRealTimers());

it("shows the load over every card, OFF when disconnected, and nothing without servers", () => {
  const table: Array<[GaugeEntry, string]> = [
    [entry("a", { devices: [card(16384, 8192), card(16384, 8192)] }), "50%"],
    [entry("b", { devices: [card(24576, 12288), card(8192, 0)] }), "38%"],
    [entry("c"), "0%"],  // a server without a card (or without the monitor)
    [entry("d", { connected: false, devices: [card(1000, 900)] }), "OFF"],
  ];
  setMirror("gpu-monitor", {
    order: ["d", "c", "b", "a"],
    servers: Object.fromEntries(table.map(([e]) => [e.configId, e])),
  });
  const { unmount } = render(<GpuGauges />);
  const gauges = screen.getAllByTestId("gpu-gauge");
  expect(gauges.map((g) => g.dataset.configId)).toEqual(["d", "c", "b", "a"]);
  for (const [e, label] of table) {
    const gauge = gauges.find((g) => g.dataset.configId === e.configId)!;
    expect(within(gauge).getByTestId("gpu-gauge-label").textContent).toBe(label);
  }
  const b = gauges.find((g) => g.dataset.configId === "b")!;
  expect(within(b).getByTestId("gpu-gauge-dial").getAttribute("title")).toBe("b\nTotal: 32.0 GB\nUsed: 12.0 GB (38%)");
  // Ticks up to 37.5 %: i / 29 <= 0.375 for i = 0..10.
  expect(b.querySelectorAll("line[data-lit]").length).toBe(11);
  const d = gauges.find((g) => g.dataset.configId === "d")!;
  expect(d.querySelectorAll("line[data-lit]").length).toBe(0);
  expect((within(d).getByTestId("gpu-gauge-clean") as HTMLButtonElement).disabled).toBe(true);
  unmount();

  setMirror("gpu-monitor", { order: [], servers: {} });
  const { container } = render(<GpuGauges />);
  expect(container.innerHTML).toBe("");
});

it("asks the core to clean, and plays the release while it cleans", () => {
  vi.useFakeTimers();
  setMirror("gpu-monitor", { servers: { a: entry("a", { devices: [card(1000, 700)] }) } });
  const { rerender } = render(<GpuGauges />);
  fireEvent.click(screen.getByTestId("gpu-gauge-clean"));
  expect(callsOf("gpu.clean")).toEqual([{ configId: "a" }]);

  setMirror("gpu-monitor", { servers: { a: entry("a", { cleaning: true, devices: [card(1000, 700)] }) } });
  rerender(<GpuGauges />);
  const button = screen.getByTestId("gpu-gauge-clean") as HTMLButtonElement;
  expect(button.textContent).toBe("清理中");
  expect(button.disabled).toBe(true);
  expect(screen.getByTestId("gpu-gauge-label").textContent).toBe("0%");  // the animation starts at 0
  act(() => vi.advanceTimersByTime(400));
  expect(screen.getByTestId("gpu-gauge-label").textContent).toBe("100%");
  act(() => vi.advanceTimersByTime(1600));
  expect(screen.getByTestId("gpu-gauge-label").textContent).toBe("0%");

  setMirror("gpu-monitor", { servers: { a: entry("a", { devices: [card(1000, 100)] }) } });
  rerender(<GpuGauges />);
  expect(screen.getByTestId("gpu-gauge-label").textContent).toBe("10%");
  expect(screen.getByTestId("gpu-gauge-clean").textContent).toBe("清理");
});

it("draws thirty ticks on the upper half circle, coloured by the share they stand for", () => {
  const ticks = gaugeTicks(100, true);
  expect(ticks).toHaveLength(30);
  expect(ticks[0].x2).toBeCloseTo(4);  // left: centre 32 - 28
  expect(ticks[29].x2).toBeCloseTo(60);
  for (const t of ticks) expect(t.y2).toBeLessThanOrEqual(32 + 1e-9);
  expect(ticks.every((t) => t.lit)).toBe(true);
  expect([tickColour(0.59), tickColour(0.6), tickColour(0.79), tickColour(0.8)]).toEqual(["emerald", "amber", "amber", "rose"]);
  expect(gaugeTicks(100, false).some((t) => t.lit)).toBe(false);
  expect(gaugeLoad(entry("x")).percent).toBe(0);
  expect([0, 200, 400, 600, 800, 1000, 1200, 1400, 1600, 2000].map(cleanAnimationValue)).toEqual([
    0, 50, 100, 70, 40, 60, 80, 40, 0, 0,
  ]);
});
