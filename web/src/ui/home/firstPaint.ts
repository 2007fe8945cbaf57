// The home page as drawn, handed to the core a moment after it settles: the next opening of
// the page shows this drawing at once (inert) until the interface has drawn the live one.
// The copy carries no test ids, so nothing can mistake it for the live page.
import { call, getMirror } from "../../bridge";

const SETTLE_MS = 1500;

/**
 * The page as drawn, without what a still page does not show: parts that appear only under
 * the pointer or focus (`data-hover-only`) and cards lying wholly below `viewportBottom`.
 * The first frame then costs the browser only what is on screen.
 */
export function drawingOf(page: HTMLElement, viewportBottom: number): string {
  const copy = page.cloneNode(true) as HTMLElement;
  const cards = page.querySelectorAll("[data-project-id]");
  const copiedCards = copy.querySelectorAll("[data-project-id]");
  cards.forEach((card, i) => {
    if (card.getBoundingClientRect().top >= viewportBottom) copiedCards[i]?.remove();
  });
  for (const el of copy.querySelectorAll("[data-hover-only]")) el.remove();
  copy.removeAttribute("data-testid");
  for (const el of copy.querySelectorAll("[data-testid]")) el.removeAttribute("data-testid");
  return copy.outerHTML;
}

/** Saves the drawing of the home page (`page()` at that moment) once it has been still for a moment. */
export function scheduleFirstPaintSave(page: () => HTMLElement | null): () => void {
  const timer = setTimeout(() => {
    const drawn = page();
    // A dialog open over the page, or no page: nothing worth showing first.
    if (!drawn || document.querySelector('[role="dialog"]')) return;
    const rev = getMirror("story-storage").getState().rev;
    call("app.saveFirstPaint", { html: drawingOf(drawn, window.innerHeight), rev }).catch(() => {
      // Only the next start's first frame is lost.
    });
  }, SETTLE_MS);
  return () => clearTimeout(timer);
}
