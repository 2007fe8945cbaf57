// The window's own buttons and drag region act through the core.
import type { MouseEvent as ReactMouseEvent } from "react";
import { call, type WindowState } from "../../bridge";
import { log } from "../../bridge/log";

export type { WindowState } from "../../bridge";

export function readWindowState(): Promise<WindowState> {
  return call("window.state", {});
}

export function minimizeWindow(): Promise<void> {
  return call("window.minimize", {}).then(
    () => undefined,
    (err) => log.warn("Minimize failed", err),
  );
}

export function toggleMaximizeWindow(): Promise<void> {
  return call("window.toggleMaximize", {}).then(
    () => undefined,
    (err) => log.warn("Maximize failed", err),
  );
}

export function closeWindow(): Promise<void> {
  return call("window.close", {}).then(
    () => undefined,
    (err) => log.warn("Close failed", err),
  );
}

const INTERACTIVE = "button, a, input, textarea, select, [role='button'], [data-no-drag]";

/**
 * onMouseDown for a header: a primary-button press on its empty parts (not on a
 * control) starts moving the window.
 */
export function dragRegionMouseDown(e: ReactMouseEvent<HTMLElement>): void {
  if (e.button !== 0) return;
  const target = e.target as HTMLElement | null;
  if (target?.closest(INTERACTIVE)) return;
  e.preventDefault();
  call("window.startDragging", {}).catch((err) => console.warn("[Window] startDragging failed", err));
}
