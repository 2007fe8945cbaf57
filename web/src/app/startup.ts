// Start of the interface: what the root sets up once, before any screen shows.

function suppressContextMenu(e: MouseEvent): void {
  e.preventDefault();
}

/** Dark palette and window-wide listeners; returns the undo for tests and hot reload. */
export function startInterface(): () => void {
  // There is no light mode.
  document.documentElement.classList.add("dark");
  window.addEventListener("contextmenu", suppressContextMenu, { capture: true });
  return () => window.removeEventListener("contextmenu", suppressContextMenu, { capture: true });
}
