// The camera dialog of a frame against the real program and the ComfyUI simulator: the dialog's
// texts, the switch, a preset, a drag and Ctrl+wheel changing the shot's setting, and the next
// generation of the frame re-rendering its picture through the angle graph with that setting.
import { startComfySim } from "./comfySim";
import { shotWithFrame } from "./frameScene";
import { shoot } from "./screens";
import { test, expect } from "./tavrin";
import { storeState } from "./workspace";

interface Board {
  shots: Record<string, Array<{ startFrameCamera?: Record<string, unknown>; startFrameImageUrl?: string }>>;
}

/** The camera prompts of the angle graphs the simulator ran, oldest first. */
async function anglePrompts(simUrl: string): Promise<string[]> {
  const history = (await (await fetch(`${simUrl}/history`)).json()) as Record<string, { prompt: [number, string, Record<string, { inputs?: { prompt?: string } }>] }>;
  return Object.values(history)
    .map((entry) => entry.prompt[2]["89:68"]?.inputs?.prompt)
    .filter((p): p is string => typeof p === "string");
}

test("the camera dialog sets the frame's angle, and the next generation re-renders the frame from it", async ({ page, tavrin }) => {
  const sim = await startComfySim();
  try {
    await page.setViewportSize({ width: 1440, height: 900 });
    const editor = await shotWithFrame(page, tavrin, sim);
    const picture = editor.getByTestId("frame-picture-start").locator("img");
    const first = await picture.getAttribute("src");

    // The round button at the picture's top left; off until switched on.
    const button = editor.getByTitle("3D 相机角度控制");
    await expect(button).toHaveAttribute("aria-pressed", "false");
    await button.click();
    const dialog = page.getByRole("dialog", { name: "3D 视角控制" });
    for (const text of ["拖拽调整相机位置，滚轮缩放", "正面", "左侧", "右侧", "TARGET", "参数设置", "水平角度 (Horizontal)", "垂直角度 (Vertical)",
      "镜头缩放 (Zoom)", "远景 (Wide)", "特写 (Close)", "提示：", "水平/垂直：拖拽画面调整视角", "Shift+拖拽：旋转观察视角",
      "拖拽调整相机 / Shift+拖拽旋转视角", "滚轮缩放视图 / Ctrl+滚轮调整距离"])
      await expect(dialog.getByText(text, { exact: true }).first()).toBeVisible();
    await expect(dialog.getByTestId("camera-horizontal-value")).toHaveText("0°");
    await expect(dialog.getByTestId("camera-zoom-value")).toHaveText("5.0");
    // The view, presets and sliders wait for the switch.
    await expect(dialog.getByRole("button", { name: "右", exact: true })).toBeDisabled();
    await expect(dialog.getByTestId("camera-horizontal")).toBeDisabled();
    await dialog.getByTestId("camera-enable").click();
    await expect(dialog.getByTestId("camera-enable")).toHaveAttribute("aria-checked", "true");

    await dialog.getByRole("button", { name: "右", exact: true }).click();
    await expect(dialog.getByTestId("camera-horizontal-value")).toHaveText("90°");

    // A drag 30 px left and 20 px up: horizontal 60°, vertical 20°.
    const view = await dialog.getByTestId("camera-view").boundingBox();
    if (!view) throw new Error("the camera view has no box");
    const x = view.x + view.width / 2;
    const y = view.y + view.height / 2 + 120;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x - 15, y - 10, { steps: 5 });
    await page.mouse.move(x - 30, y - 20, { steps: 5 });
    await page.mouse.up();
    await expect(dialog.getByTestId("camera-horizontal-value")).toHaveText("60°");
    await expect(dialog.getByTestId("camera-vertical-value")).toHaveText("20°");

    // Ctrl+wheel brings the camera closer: 200 units up is +1.
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -100);
    await page.mouse.wheel(0, -100);
    await page.keyboard.up("Control");
    await expect(dialog.getByTestId("camera-zoom-value")).toHaveText("6.0");
    await shoot(page, "camera-dialog-1440x900");

    await page.keyboard.press("Escape");
    await expect(dialog).toHaveCount(0);
    await expect(button).toHaveAttribute("aria-pressed", "true");
    const board = await storeState<Board>(tavrin, page, "storyboard-storage");
    expect(Object.values(board.shots)[0][0].startFrameCamera).toEqual({ horizontal: 60, vertical: 20, zoom: 6, enable: true });

    // The next generation re-renders the frame's own picture with the angle graph.
    const before = (await anglePrompts(sim.url)).length;
    await editor.getByRole("button", { name: "生成首帧画面" }).click();
    await expect.poll(() => picture.getAttribute("src"), { timeout: 30_000 }).not.toBe(first);
    const prompts = await anglePrompts(sim.url);
    expect(prompts.length).toBe(before + 1);
    expect(prompts.at(-1)).toBe("<sks> front-right quarter view elevated shot close-up");
    // The old picture went to the history; the setting stays on.
    await expect(editor.getByTestId("history-entry")).toHaveCount(1);
    await expect(button).toHaveAttribute("aria-pressed", "true");
  } finally {
    sim.stop();
  }
});
