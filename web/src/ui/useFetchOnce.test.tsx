import { act, renderHook } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, callsOf } from "../test/fakeBridge";
import { useFetchOnce } from "./useFetchOnce";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).fakeBridgeModule());

/** A promise the test settles by hand. */
function pending<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  answerCalls({});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

it("asks once, shows loading, then the answer; a re-render does not ask again", async () => {
  const answer = pending<string[]>();
  const fetcher = vi.fn(() => answer.promise);
  const { result, rerender } = renderHook(() => useFetchOnce(fetcher));
  expect(result.current).toEqual({ data: undefined, error: undefined, loading: true });
  rerender();
  await act(async () => answer.resolve(["a"]));
  expect(result.current).toEqual({ data: ["a"], error: undefined, loading: false });
  rerender();
  expect(fetcher).toHaveBeenCalledTimes(1);
});

it.each([
  ["a rejected question", () => Promise.reject(new Error("offline"))],
  ["a fetcher that throws", () => {
    throw new Error("offline");
  }],
])("%s ends loading with the error and logs the given line once", async (_name, fetcher) => {
  const { result } = renderHook(() => useFetchOnce(fetcher as () => Promise<unknown>, [], "Failed to fetch banners:"));
  await act(async () => {});
  expect(result.current.loading).toBe(false);
  expect(result.current.data).toBeUndefined();
  expect((result.current.error as Error).message).toBe("offline");
  expect(console.error).toHaveBeenCalledTimes(1);
  expect(console.error).toHaveBeenCalledWith("Failed to fetch banners:", expect.any(Error));
  expect(callsOf("app.log")).toEqual([{ level: "error", line: "Failed to fetch banners: offline" }]);
});

it("without a log line a failure is only returned", async () => {
  const { result } = renderHook(() => useFetchOnce(() => Promise.reject(new Error("offline"))));
  await act(async () => {});
  expect(result.current.error).toBeInstanceOf(Error);
  expect(console.error).not.toHaveBeenCalled();
});

it("a question that fails without a reason still reads as failed", async () => {
  const { result } = renderHook(() => useFetchOnce(() => Promise.reject(undefined)));
  await act(async () => {});
  expect(result.current.error).toBeInstanceOf(Error);
});

it("new deps ask again; an older answer arriving last is dropped", async () => {
  const answers = { a: pending<string>(), b: pending<string>() };
  const fetcher = vi.fn((id: "a" | "b") => answers[id].promise);
  const { result, rerender } = renderHook(({ id }) => useFetchOnce(() => fetcher(id), [id]), {
    initialProps: { id: "a" as "a" | "b" },
  });
  rerender({ id: "b" });
  expect(fetcher.mock.calls).toEqual([["a"], ["b"]]);
  await act(async () => answers.b.resolve("B"));
  await act(async () => answers.a.resolve("A"));
  expect(result.current).toEqual({ data: "B", error: undefined, loading: false });
});

it("while another subject is asked for, the previous subject's answer is not shown", async () => {
  const { result, rerender } = renderHook(({ id }) => useFetchOnce(() => (id === "a" ? Promise.resolve("A") : new Promise(() => {})), [id]), {
    initialProps: { id: "a" },
  });
  await act(async () => {});
  expect(result.current.data).toBe("A");
  rerender({ id: "b" });
  expect(result.current).toEqual({ data: undefined, error: undefined, loading: true });
});
