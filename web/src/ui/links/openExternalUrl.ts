// Outside links never navigate the app window: they go to the system's browser,
// and only when they are plain web addresses.
import type { MouseEvent } from "react";
import { call } from "../../bridge";
import { log } from "../../bridge/log";

/** True for an absolute http:// or https:// address. */
export function isWebUrl(url: unknown): url is string {
  if (typeof url !== "string") return false;
  try {
    const u = new URL(url.trim());
    return u.protocol === "http:" || u.protocol === "https:";
  } catch {
    return false;
  }
}

/** Opens `url` in the system's browser; anything but http(s) is logged and ignored. */
export function openExternalUrl(url: unknown): void {
  if (!isWebUrl(url)) {
    log.warn("[Links] Ignored a link that is not http(s):", String(url));
    return;
  }
  call("app.openUrl", { url: url.trim() }).catch((err) => log.error("[Links] Failed to open URL:", err));
}

/** onClick for an <a href>: keeps the window where it is and opens the link outside. */
export function externalLinkClick(url: unknown) {
  return (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    openExternalUrl(url);
  };
}

/** The href to render: the address itself when it is a web address, else nothing. */
export function safeHref(url: unknown): string | undefined {
  return isWebUrl(url) ? url.trim() : undefined;
}
