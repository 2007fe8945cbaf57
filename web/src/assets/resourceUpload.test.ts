import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, callsOf } from "../test/fakeBridge";
import { useNoticeStore } from "../ui/notices/noticeStore";
import { uploadResources } from "./resourceUpload";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

beforeEach(() => {
  useNoticeStore.setState({ current: null });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

it("sends each file to /upload, imports it, and goes on after a failure", async () => {
  const fetchMock = vi.fn(async (url: string) => {
    const name = decodeURIComponent(url.split("name=")[1]);
    return new Response(JSON.stringify({ path: `/up/${name}`, name, size: 1 }), { status: 200 });
  });
  vi.stubGlobal("fetch", fetchMock);
  answerCalls({
    "resources.importUpload": (p: object) => {
      const { name } = p as { name: string };
      if (name === "bad.png") throw new Error("disk full");
      return { resource: { id: name, storyId: "s1", name, type: "image", url: "u" } };
    },
  });
  const files = ["a b.png", "bad.png", "c.srt"].map((n) => new File(["x"], n, { type: n.endsWith(".png") ? "image/png" : "" }));

  const added = await uploadResources("s1", files);

  expect(fetchMock.mock.calls.map(([u]) => u)).toEqual([
    "/upload?name=a%20b.png",
    "/upload?name=bad.png",
    "/upload?name=c.srt",
  ]);
  expect(callsOf("resources.importUpload")).toEqual([
    { storyId: "s1", path: "/up/a b.png", name: "a b.png", mimeType: "image/png" },
    { storyId: "s1", path: "/up/bad.png", name: "bad.png", mimeType: "image/png" },
    { storyId: "s1", path: "/up/c.srt", name: "c.srt", mimeType: "" },
  ]);
  expect(added.map((r) => r.id)).toEqual(["a b.png", "c.srt"]);
  // The failure was told; the last notice belongs to it since later files succeeded silently.
  expect(useNoticeStore.getState().current).toMatchObject({ title: "上传失败", text: "bad.png 保存失败" });
  vi.unstubAllGlobals();
});

it("without a project nothing is sent", async () => {
  const fetchMock = vi.fn();
  vi.stubGlobal("fetch", fetchMock);
  expect(await uploadResources(null, [new File(["x"], "a.png")])).toEqual([]);
  expect(fetchMock).not.toHaveBeenCalled();
  expect(useNoticeStore.getState().current).toMatchObject({ title: "无法上传", text: "请先选择一个项目" });
  vi.unstubAllGlobals();
});
