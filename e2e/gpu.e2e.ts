// The graphics-memory gauges at the bottom of the left rail: one per ComfyUI server, live from
// its resource monitor, "OFF" for a server that does not answer, and "清理" releases memory.
import { test, expect } from "./tavrin";
import { startComfySim } from "./comfySim";
import { shoot } from "./screens";
import { createProject } from "./workspace";

// Another client's picture: the server keeps its models in memory afterwards.
const PICTURE = {
  "1": { class_type: "EmptyImage", inputs: { width: 64, height: 64, batch_size: 1, color: 0 } },
  "2": { class_type: "PreviewImage", inputs: { images: ["1", 0] } },
};

test("a gauge shows a server's memory and releases it", async ({ page, tavrin }) => {
  const sim = await startComfySim();
  try {
    await sim.set({ crystools: true, crystoolsMs: 200 });
    const res = await fetch(`${sim.url}/prompt`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ client_id: "someone-else", prompt: PICTURE }),
    });
    expect(res.status).toBe(200);
    for (const [name, baseUrl] of [
      ["渲染机", sim.url],
      ["离线服务器", "http://127.0.0.1:9"],
    ]) {
      await tavrin.call(page, "settings.addApiConfig", {
        config: { name, provider: "comfyui", baseUrl, apiKey: "", uploadToken: "", model: "", timeout: 60000 },
      });
    }
    await createProject(page, "显存");

    const gauges = page.getByTestId("gpu-gauge");
    await expect(gauges).toHaveCount(2);
    const live = gauges.nth(0);
    const off = gauges.nth(1);
    await expect(live.getByTestId("gpu-gauge-label")).toHaveText("70%");
    await expect(live.getByTestId("gpu-gauge-dial")).toHaveAttribute("title", "渲染机\nTotal: 24.0 GB\nUsed: 16.8 GB (70%)");
    await expect(off.getByTestId("gpu-gauge-label")).toHaveText("OFF");
    await expect(off.getByTestId("gpu-gauge-clean")).toBeDisabled();
    await expect(live.locator("line[data-lit]")).toHaveCount(21);  // i / 29 <= 0.7

    for (const [w, h] of [
      [1440, 900],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width: w, height: h });
      await expect(live).toBeInViewport();
      await expect(off).toBeInViewport();
      await shoot(page, `gpu-gauges-${w}x${h}`);
    }

    await live.getByRole("button", { name: "清理 渲染机" }).click();
    await expect(page.getByTestId("notice")).toContainText("清理指令已发送");
    await expect(live.getByTestId("gpu-gauge-label")).toHaveText("10%");
    await expect(live.getByTestId("gpu-gauge-clean")).toHaveText("清理");
    const graphs = await sim.prompts();
    expect(Object.values(graphs[graphs.length - 1]).map((n) => n.class_type)).toEqual(["EmptyLatentImage", "easy cleanGpuUsed"]);
  } finally {
    sim.stop();
  }
});
