// The home page as drawn, handed to the core a moment after it settles: the next opening of
// the page shows this drawing at once (inert) until the interface has drawn the live one.
// The copy carries no test ids, so nothing can mistake it for the live page.
import { call, getMirror } from "../../bridge";

const SETTLE_MS = 1500;

/** Saves the drawing of `[data-testid="home-page"]` once the page has been still for a moment. */
export function scheduleFirstPaintSave(): () => void {
  const timer = setTimeout(() => {
    const page = document.querySelector<HTMLElement>('[data-testid="home-page"]');
    // A dialog open over the page, or no page: nothing worth showing first.
    if (!page || document.querySelector('[role="dialog"]')) return;
    const rev = getMirror("story-storage").getState().rev;
    const copy = page.cloneNode(true) as HTMLElement;
    copy.removeAttribute("data-testid");
    for (const el of copy.querySelectorAll("[data-testid]")) el.removeAttribute("data-testid");
    call("app.saveFirstPaint", { html: copy.outerHTML, rev }).catch(() => {
      // Only the next start's first frame is lost.
    });
  }, SETTLE_MS);
  return () => clearTimeout(timer);
}
