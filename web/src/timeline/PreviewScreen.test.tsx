import { render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Clip, Track } from "../bridge";
import { setMirror } from "../test/fakeBridge";
import { PreviewScreen } from "./PreviewScreen";

vi.mock("../bridge", async () => ({
  ...(await import("../test/fakeBridge")).fakeBridgeModule(),
  getMirror: () => ({ getState: () => ({ state: undefined }), subscribe: () => () => {} }),
}));

const media = (name: string) => `http://asset.localhost/${encodeURIComponent(`/docs/p/${name}`)}`;

function clip(id: string, startTime: number, duration: number, extra: Partial<Clip> = {}): Clip {
  return { id, trackId: "", name: id, startTime, duration, type: "video", src: "", ...extra };
}

function timeline(currentTime: number, tracks: Track[]) {
  setMirror("timeline-storage", { tracks, currentTime, isPlaying: false });
}

beforeEach(() => {
  vi.spyOn(console, "debug").mockImplementation(() => {});
  setMirror("story-storage", { stories: [{ id: "s1", aspectRatio: "16:9" }], currentStoryId: "s1" });
});

const tracks: Track[] = [
  {
    id: "t1",
    type: "video",
    name: "视频轨道 1",
    clips: [clip("rain", 0, 5, { src: media("rain.png") }), clip("shot", 5, 5, { src: media("shot.mp4") })],
  },
  { id: "t3", type: "image", name: "图片轨道 1", clips: [clip("title", 2, 2, { type: "image" })] },
  { id: "t2", type: "audio", name: "音频轨道 1", clips: [clip("line", 1, 3, { type: "audio", src: media("line.wav") })] },
  { id: "t4", type: "text", name: "字幕轨道 1", clips: [clip("你好", 1, 2.5, { type: "text" }), clip("再见", 2.5, 1, { type: "text" })] },
];

const layers = () =>
  screen.queryAllByTestId("preview-layer").map((l) => [l.dataset.clipId, l.dataset.role, l.dataset.active]);

describe("PreviewScreen", () => {
  it("shows a picture on a video track as a picture, the captions and the overlay", () => {
    timeline(3.2, tracks);
    const { container } = render(<PreviewScreen />);
    expect(layers()).toEqual([
      ["rain", "picture", "true"],
      // Starts within two seconds: mounted, hidden, waiting.
      ["shot", "video", "false"],
      ["title", "picture", "true"],
    ]);
    expect(container.querySelector('[data-clip-id="rain"] img')?.getAttribute("src")).toBe(
      `/media/${encodeURIComponent("/docs/p/rain.png")}`,
    );
    expect(container.querySelector('[data-clip-id="shot"] video')).not.toBeNull();
    // A clip without a source shows its name.
    expect(screen.getByText("title")).toBeTruthy();
    expect(screen.getAllByTestId("preview-caption").map((c) => c.textContent)).toEqual(["你好", "再见"]);
    expect(screen.getAllByTestId("preview-audio").map((a) => a.getAttribute("src"))).toEqual([
      `/media/${encodeURIComponent("/docs/p/line.wav")}`,
    ]);
    expect(screen.getByTestId("preview-overlay").textContent).toBe("TC: 3.20 | Active: 5 | AR: 16:9");
    expect(screen.getByTestId("preview-frame").dataset.ratio).toBe("16:9");
    expect(screen.queryByTestId("preview-no-signal")).toBeNull();
  });

  it("says 无画面信号 without a picture under the playhead, in a 9:16 frame by default", () => {
    setMirror("story-storage", { stories: [], currentStoryId: null });
    timeline(12, tracks);
    render(<PreviewScreen />);
    expect(screen.getByTestId("preview-no-signal").textContent).toBe("无画面信号");
    expect(layers()).toEqual([]);
    expect(screen.getByTestId("preview-overlay").textContent).toBe("TC: 12.00 | Active: 0 | AR: 9:16");
  });
});
