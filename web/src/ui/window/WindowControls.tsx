import { useCallback, useEffect, useState } from "react";
import { Copy, Minus, Square, X } from "lucide-react";
import { onAppEvent } from "../../bridge";
import { closeWindow, minimizeWindow, readWindowState, toggleMaximizeWindow } from "./windowActions";

const buttonClass =
  "flex h-full w-11 items-center justify-center text-muted-foreground transition-colors hover:bg-accent hover:text-foreground";

/** Minimize, maximize/restore and close, for the right end of a header. */
export function WindowControls() {
  const [maximized, setMaximized] = useState(false);

  const refresh = useCallback(() => {
    readWindowState().then(
      (s) => setMaximized(Boolean(s?.maximized)),
      () => {
        /* keep the last known icon */
      },
    );
  }, []);

  useEffect(() => {
    refresh();
    return onAppEvent("window-state-changed", refresh);
  }, [refresh]);

  return (
    <div className="flex h-full items-stretch" data-no-drag>
      <button type="button" className={buttonClass} aria-label="最小化" data-testid="window-minimize" onClick={() => void minimizeWindow()}>
        <Minus className="h-4 w-4" />
      </button>
      <button
        type="button"
        className={buttonClass}
        aria-label={maximized ? "还原" : "最大化"}
        data-testid="window-maximize"
        data-maximized={maximized}
        onClick={() => void toggleMaximizeWindow().then(refresh)}
      >
        {maximized ? <Copy className="h-3.5 w-3.5" /> : <Square className="h-3.5 w-3.5" />}
      </button>
      <button
        type="button"
        className={buttonClass + " hover:bg-red-600 hover:text-white"}
        aria-label="关闭" data-testid="window-close"
        onClick={() => void closeWindow()}
      >
        <X className="h-4 w-4" />
      </button>
    </div>
  );
}
