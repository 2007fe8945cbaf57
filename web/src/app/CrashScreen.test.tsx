import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { CrashScreen } from "./CrashScreen";
import { restartApp } from "./restart";

vi.mock("./restart", () => ({ restartApp: vi.fn(() => Promise.resolve()) }));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function show(crashLog: { fileName: string; text: string } | null = null) {
  return render(
    <CrashScreen
      error={new Error("boom")}
      componentStack={"\n    at Broken\n".repeat(40)}
      crashLog={crashLog}
      onCrashLog={() => {}}
    />,
  );
}

const restartButton = () => screen.getByTestId("crash-restart");

it("counts down from 10 each second and restarts when it would go below 1", () => {
  show();
  expect(restartButton().textContent).toBe("立即重启 (10s)");
  act(() => vi.advanceTimersByTime(1000));
  expect(restartButton().textContent).toBe("立即重启 (9s)");
  act(() => vi.advanceTimersByTime(8000));
  expect(restartButton().textContent).toBe("立即重启 (1s)");
  expect(restartApp).not.toHaveBeenCalled();
  act(() => vi.advanceTimersByTime(1000));
  expect(restartApp).toHaveBeenCalledTimes(1);
  act(() => vi.advanceTimersByTime(5000));
  expect(restartApp).toHaveBeenCalledTimes(1);
});

it("shows the error, a cut component stack and the backup line; restart now stops the countdown", () => {
  show({ fileName: "crash-log-x.txt", text: "Timestamp: x\n" });
  const details = screen.getByTestId("crash-details").textContent!;
  expect(details.startsWith("boom\n")).toBe(true);
  expect(details.endsWith("...")).toBe(true);
  expect(details.length).toBe("boom\n".length + 150 + 3);
  expect(screen.getByText("自动备份已保存至本地数据目录")).toBeTruthy();

  fireEvent.click(restartButton());
  expect(restartApp).toHaveBeenCalledTimes(1);
  act(() => vi.advanceTimersByTime(20000));
  expect(restartApp).toHaveBeenCalledTimes(1);
  expect(restartButton().textContent).toBe("立即重启 (10s)");
});
