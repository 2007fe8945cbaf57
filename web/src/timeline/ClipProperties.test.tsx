import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, call, callsOf, setMirror } from "../test/fakeBridge";
import { ClipProperties } from "./ClipProperties";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

const audio = { id: "a1", trackId: "t2", name: "对白", startTime: 1.5, duration: 4, type: "audio", src: "http://asset.localhost/%2Fp%2Fvoice%2Fline.wav", speed: 1 };

function show(clip: object, trackType = "audio") {
  setMirror("timeline-storage", {
    tracks: [{ id: "t2", type: trackType, name: "音频轨道 1", clips: [clip] }],
    selectedClipId: (clip as { id: string }).id,
  });
  return render(<ClipProperties />);
}

beforeEach(() => {
  call.mockReset();
  answerCalls({});
});

it("shows the clip's times, source and, for audio, its speed", () => {
  show(audio);
  expect(screen.getByText("属性面板")).toBeTruthy();
  expect(screen.getByText("audio Clip")).toBeTruthy();
  expect(screen.getByTestId("clip-start").textContent).toBe("开始时间: 1.50s");
  expect(screen.getByTestId("clip-duration").textContent).toBe("持续时间: 4.00s");
  expect(screen.getByText("源: line.wav")).toBeTruthy();
  expect(screen.getByText("播放控制")).toBeTruthy();
  expect(["0.25x", "1x", "4x"].every((l) => screen.getByText(l))).toBe(true);
});

it("the speed field sends when left, the slider when let go, each once", async () => {
  show(audio);
  const field = screen.getByLabelText("播放速度");
  fireEvent.change(field, { target: { value: "2" } });
  fireEvent.change(field, { target: { value: "2.5" } });
  await act(async () => fireEvent.blur(field));
  const slider = screen.getByLabelText("播放速度滑块");
  fireEvent.change(slider, { target: { value: "0.5" } });
  fireEvent.change(slider, { target: { value: "0.75" } });
  await act(async () => fireEvent.pointerUp(slider));
  expect(callsOf("timeline.changeClipSpeed")).toEqual([
    { trackId: "t2", clipId: "a1", speed: 2.5 },
    { trackId: "t2", clipId: "a1", speed: 0.75 },
  ]);
});

it.each([
  ["without a source", { ...audio, type: "video", src: "" }, "无预览"],
  ["a caption", { ...audio, type: "text", src: "x.srt" }, "text Clip"],
])("the preview of %s", (_name, clip, text) => {
  show(clip, "video");
  expect(screen.getByText(text)).toBeTruthy();
  expect(screen.queryByText("播放控制")).toBeNull();
});

it("删除片段 removes the clip at once", async () => {
  show(audio);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "删除片段" })));
  expect(callsOf("timeline.removeClip")).toEqual([{ trackId: "t2", clipId: "a1" }]);
});
