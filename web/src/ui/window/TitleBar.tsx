import type { ReactNode } from "react";
import { WindowControls } from "./WindowControls";
import { dragRegionMouseDown } from "./windowActions";

/** A header whose empty parts move the window, with the window controls at the right. */
export function TitleBar({ height = 48, children }: { height?: number; children?: ReactNode }) {
  return (
    <header
      data-testid="title-bar"
      className="flex shrink-0 items-stretch border-b border-border bg-background select-none"
      style={{ height }}
      onMouseDown={dragRegionMouseDown}
    >
      <div className="flex min-w-0 flex-1 items-center gap-2 px-3">{children}</div>
      <WindowControls />
    </header>
  );
}
