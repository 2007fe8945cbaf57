import { renderHook, waitFor } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, call, callsOf } from "../test/fakeBridge";
import { clearMediaFacts, usePeaks, useVideoThumbnail } from "./mediaFacts";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

beforeEach(() => {
  call.mockReset();
  clearMediaFacts();
});

it("asks for the bars of what the clip plays, once per clip size", async () => {
  answerCalls({ "media.peaks": { peaks: [0.5, 1], duration: 3 } });
  const a = renderHook(() => usePeaks("http://asset.localhost/a.wav", 2, 6));
  await waitFor(() => expect(a.result.current).toEqual({ peaks: [0.5, 1], duration: 3 }));
  const b = renderHook(() => usePeaks("http://asset.localhost/a.wav", 2, 6));
  expect(b.result.current).toBeNull();
  await waitFor(() => expect(b.result.current?.duration).toBe(3));
  expect(callsOf("media.peaks")).toEqual([{ url: "http://asset.localhost/a.wav", bars: 2, seconds: 6 }]);
});

it("logs a waveform that cannot be read once, and draws none", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  answerCalls({ "media.peaks": new Error("无法解码") });
  const a = renderHook(() => usePeaks("http://asset.localhost/bad.wav", 10, 5));
  renderHook(() => usePeaks("http://asset.localhost/bad.wav", 10, 5));
  await waitFor(() => expect(error).toHaveBeenCalledTimes(1));
  expect(error.mock.calls[0][0]).toBe("Failed to load audio waveform:");
  expect(a.result.current).toBeNull();
  expect(callsOf("media.peaks")).toHaveLength(1);
});

it("asks for a video's first frame at a width and answers its local address", async () => {
  answerCalls({ "media.thumbnail": { url: "http://asset.localhost/cache/f.jpg" } });
  const { result } = renderHook(() => useVideoThumbnail("http://asset.localhost/v.mp4", 224));
  await waitFor(() => expect(result.current).toBe("http://asset.localhost/cache/f.jpg"));
  expect(callsOf("media.thumbnail")).toEqual([{ url: "http://asset.localhost/v.mp4", atSeconds: 0, width: 224 }]);
});
